// The focused field as the paste's check before the chord reads it over the accessibility bus,
// on headless KWin and sway, for editors that hold the focus before Sorvin starts: our Qt 6
// editor (its field beside a password field) and kwrite (Qt 5, where the document's tab and the
// containers around the text view report the focus too). The accessibility library binds to one
// bus for the life of a process, so CTest runs each desktop's case in a process of its own.

#include "e2e/DesktopRig.h"
#include "pipeline/TextInserter.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/atspi/SessionAccessibilityBus.h"
#include "support/Prerequisite.h"
#include "wayland/WaylandDesktop.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

namespace sorvin::test {
namespace {

using Compositor = WaylandDesktop::Compositor;

struct FieldCase {
    const char *name;
    Compositor compositor;
    QByteArray kwinrc;
};

class FocusedField : public ::testing::TestWithParam<FieldCase> {
protected:
    void SetUp() override
    {
        WaylandDesktop::Options options;
        options.kwinrc = GetParam().kwinrc;
        START_DESKTOP_OR_SKIP(started, GetParam().compositor, options);
        desktop = std::move(started);
        desktop->enter();
        QString why;
        ASSERT_TRUE(keyboard.start(*desktop, &why)) << why.toStdString();
        // As with a screen reader running: toolkits started now expose their windows.
        ASSERT_TRUE(setSessionAccessibility(true, 2000).ok());
    }

    // The field takes text, read by a backend made after the editor took the focus, also with
    // the dictation key (a modifier) held and let go over it: with KWin's legacy X11 support on,
    // KWin hands that key to XWayland too.
    void expectEditableAcrossTheKey(ProcessId pid)
    {
        AtspiAccessibility accessibility;
        ASSERT_TRUE(accessibility.isTrusted(false));
        EXPECT_FALSE(accessibility.isSecureInputEnabled());
        const auto focused = accessibility.applicationElement(pid)->focusedElement();
        EXPECT_EQ(probeFocusedField(accessibility, pid), FieldEditability::editable)
            << "before the key; the focused element: " << (focused.ok() ? "found" : focused.error().description.toStdString());
        ASSERT_TRUE(keyboard.down(KEY_RIGHTCTRL));
        EXPECT_EQ(probeFocusedField(accessibility, pid), FieldEditability::editable) << "with the key held";
        ASSERT_TRUE(keyboard.up(KEY_RIGHTCTRL));
        EXPECT_EQ(probeFocusedField(accessibility, pid), FieldEditability::editable) << "after the key";
    }

    std::unique_ptr<WaylandDesktop> desktop;
    WaylandKeyboard keyboard;
};

// One test per desktop: the accessibility library keeps to the first bus it met.
TEST_P(FocusedField, AnEditorFocusedBeforeSorvinStartedTakesText)
{
    {
        SCOPED_TRACE("Qt 6 editor");
        TargetEditor editor;
        QString why;
        ASSERT_TRUE(editor.start(&why, {}, desktop->environment(QStringLiteral("wayland")))) << why.toStdString();
        ASSERT_TRUE(desktop->activate(editor.pid()));
        ASSERT_TRUE(editor.focus("editor"));
        ASSERT_TRUE(waitFor([&] { return editor.isActive(); }, 10000)) << "the editor never learned it is in front";
        {
            AtspiAccessibility accessibility;
            ASSERT_TRUE(waitFor([&] { return accessibility.applicationElement(ProcessId(editor.pid()))->focusedElement().ok(); }, 10000))
                << "the editor's focus never showed";
        }
        ASSERT_NO_FATAL_FAILURE(expectEditableAcrossTheKey(ProcessId(editor.pid())));
    }
    if (QStandardPaths::findExecutable(QStringLiteral("kwrite")).isEmpty())
        SORVIN_MISSING_PREREQUISITE() << "kwrite is not installed";
    SCOPED_TRACE("kwrite");
    QTemporaryDir dir;
    const QString document = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("Notes\n") > 0);
    }
    QProcess kwrite;
    QProcessEnvironment environment = desktop->environment(QStringLiteral("wayland"));
    environment.insert(QStringLiteral("HOME"), dir.path());
    kwrite.setProcessEnvironment(environment);
    kwrite.start(QStringLiteral("kwrite"), {document});
    ASSERT_TRUE(kwrite.waitForStarted(5000));
    const ProcessId pid = ProcessId(kwrite.processId());
    {
        // Until its document's view is up and holds the focus: the window's title names it.
        AtspiAccessibility accessibility;
        ASSERT_TRUE(waitFor([&] { return desktop->activate(pid) && accessibility.applicationElement(pid)->windowCount().valueOr(0) > 0; },
                            20000))
            << "kwrite never showed a window";
    }
    waitFor([] { return false; }, 1500);  // its view's focus settles; nothing on the bus tells when
    ASSERT_NO_FATAL_FAILURE(expectEditableAcrossTheKey(pid));
    kwrite.kill();
    kwrite.waitForFinished(3000);
}

INSTANTIATE_TEST_SUITE_P(Desktops, FocusedField,
                         ::testing::Values(FieldCase{"KWin", Compositor::kwin, {}},
                                           FieldCase{"KWinLegacyModifiers", Compositor::kwin,
                                                     QByteArrayLiteral("[Xwayland]\nXwaylandEavesdrops=Modifiers\n")},
                                           FieldCase{"sway", Compositor::sway, {}}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvin::test
