/*
 * Checks what a KeyGuide advises for each way the dictation key can reach the program, and that
 * KeyGuideBox shows the lines to paste in full. The tests fill a guide's fields (way, desktop,
 * keysym, program) and read back the headline, steps, paste lines and settings page worked out
 * from them. The box receives the same guide inside KeyGuideServices, so the text it displays can
 * be compared directly with pasteLines().
 */
#include "shell/KeyGuide.h"
#include "shell/KeyGuideBox.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace sorvin;
using Way = KeyGuide::Way;
using Page = KeyGuide::SettingsPage;

TEST(KeyGuide, SaysForEachDesktopWhichWayWorksAndWhatToDo)
{
    struct Case {
        const char *name;
        Way way;
        const char *desktop;
        QString trigger;
        const char *headlineHas;
        const char *pasteLines;  // exactly; empty for none
        Page page;
    };
    // The GNOME 43-47 row pastes one toggle command, while the compositor rows paste two, for down
    // and up. With no desktop named, the bare commands are expected, without any binding syntax
    // around them.
    const std::vector<Case> cases = {
        {"X11", Way::x11Key, "XFCE", {}, "", "", Page::none},
        {"KDE hearing modifiers", Way::kdeLegacyX11Key, "KDE", {}, "Legacy X11 App Support", "", Page::legacyX11Apps},
        {"KDE's portal, bound", Way::desktopShortcut, "KDE", "Ctrl+Alt+D", "the desktop shortcut Ctrl+Alt+D: hold it", "",
         Page::legacyX11Apps},
        {"KDE's portal, nothing bound yet", Way::desktopShortcut, "KDE", {}, "none is bound yet", "", Page::legacyX11Apps},
        {"GNOME 48", Way::desktopShortcut, "GNOME", "Super+D", "Super+D", "", Page::keyboardShortcuts},
        {"Hyprland's portal", Way::desktopShortcut, "Hyprland", "SUPER+D", "On Hyprland", "", Page::none},
        {"GNOME 43-47", Way::gnomeCustomShortcut, "GNOME", {}, "hands-free", "sorvin --dictation-key toggle", Page::keyboardShortcuts},
        {"sway", Way::compositorBindings, "sway", {}, "On sway",
         "bindsym --no-repeat Alt_R exec sorvin --dictation-key down\nbindsym --release Alt_R exec sorvin --dictation-key up",
         Page::none},
        {"Hyprland without its portal", Way::compositorBindings, "Hyprland", {}, "On Hyprland",
         "bind = , Alt_R, exec, sorvin --dictation-key down\nbindr = ALT, Alt_R, exec, sorvin --dictation-key up", Page::none},
        {"another compositor", Way::compositorBindings, "", {}, "In this Wayland session",
         "sorvin --dictation-key down\nsorvin --dictation-key up", Page::none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KeyGuide guide;
        guide.way = c.way;
        guide.desktop = QString::fromLatin1(c.desktop);
        // This keysym ends up inside the sway and Hyprland bindings, so their expected lines
        // contain Alt_R.
        guide.keysym = QStringLiteral("Alt_R");
        EXPECT_EQ(guide.explains(), c.way != Way::x11Key);
        // The headline is matched by a fragment, but the paste lines must be equal to the last
        // character.
        EXPECT_TRUE(guide.headline(c.trigger).contains(QString::fromUtf8(c.headlineHas))) << qPrintable(guide.headline(c.trigger));
        EXPECT_EQ(guide.pasteLines(), QString::fromUtf8(c.pasteLines));
        EXPECT_EQ(guide.settingsPage(), c.page);
        EXPECT_EQ(guide.settingsButtonTitle().isEmpty(), c.page == Page::none);
        EXPECT_EQ(guide.steps().isEmpty(), c.way == Way::x11Key);
    }
}

TEST(KeyGuide, BindingsNameTheProgramAsTheShellFindsIt)
{
    KeyGuide guide;
    guide.way = Way::gnomeCustomShortcut;
    // A full path replaces the plain program name in the command; the table above leaves the field
    // unset and gets "sorvin".
    guide.program = QStringLiteral("/home/anna/sorvin/build/bin/sorvin");
    EXPECT_EQ(guide.pasteLines(), QStringLiteral("/home/anna/sorvin/build/bin/sorvin --dictation-key toggle"));
}

TEST(KeyGuideBox, ShowsEveryLineToPasteWholeAtAnyWidth)
{
    // A build's own program makes the lines long: at a narrow width they wrap, and the box grows
    // with them instead of scrolling the second line out of sight.
    KeyGuideServices services;
    services.guide.way = Way::compositorBindings;
    services.guide.desktop = QStringLiteral("sway");
    services.guide.program = QStringLiteral("/home/anna/src/sorvin/build/RelWithDebInfo/bin/sorvin");
    for (const int width : {460, 260}) {
        SCOPED_TRACE(width);
        KeyGuideBox box(services);
        box.resize(width, box.heightForWidth(width) > 0 ? box.heightForWidth(width) : 400);
        box.show();
        // Lets pending layout and resize events run before any geometry is read.
        QCoreApplication::processEvents();
        QTextEdit *lines = box.findChild<QTextEdit *>();
        ASSERT_NE(lines, nullptr);
        EXPECT_EQ(lines->toPlainText(), services.guide.pasteLines());
        // Wraps the document at the visible width, so that its height below counts wrapped lines
        // and not only the two logical ones.
        lines->document()->setTextWidth(lines->viewport()->width());
        // One pixel of slack allows for rounding between the document's fractional height and the
        // viewport's whole pixels.
        EXPECT_GE(lines->viewport()->height(), int(lines->document()->size().height()) - 1) << "a line out of sight";
        EXPECT_FALSE(lines->verticalScrollBar()->isVisible());
        EXPECT_FALSE(lines->horizontalScrollBar()->isVisible());
    }
}
