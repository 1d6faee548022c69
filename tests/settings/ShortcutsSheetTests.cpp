/*
 * Drives a real shortcuts sheet, kept off the screen, with hand-made key and focus events, and
 * checks what comes out in the settings, the stored defaults and a fake grab of global shortcuts.
 * The two recorders in the sheet share the setting shortcutCaptureActive, which is on while one of
 * them listens, and only one may listen at a time. A fallback combination is stored as soon as it
 * is accepted, but the grab itself is let go while its editor has the focus and taken again when
 * the focus leaves. A test therefore has to send FocusIn before typing and FocusOut before it
 * looks for the grab.
 */
#include "dictation/AppSettings.h"
#include "pipeline/FallbackShortcut.h"
#include "settings/DictationKeyRecorder.h"
#include "settings/FallbackShortcutRecorder.h"
#include "settings/ShortcutsSheet.h"
#include "shell/Styles.h"
#include "shell/WrappedText.h"
#include "support/FakeKeyCodeMap.h"
#include "support/GoldenImage.h"
#include "support/ScriptedKeyTap.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;
using Codes = FakeKeyCodeMap;

namespace {

KeyCombination combo(int key, Qt::KeyboardModifiers modifiers = {}) { return {key, modifiers}; }

// Members are destroyed in reverse order, so the sheet goes before the settings, key map and
// fallback shortcut it was built on. Keep it declared last.
struct SheetTest : ::testing::Test {
    MemoryUserDefaults defaults;
    AppSettings settings{defaults, SystemLocale{{QStringLiteral("en-US")}, QStringLiteral("en-US")}};
    FakeKeyCodeMap keys;
    FakeGlobalShortcut grabs;
    int toggles = 0;
    // The counter tells a test whether a press of the grabbed combination got through to the
    // callback.
    FallbackShortcut fallback{grabs, defaults, [this] { ++toggles; }};
    std::unique_ptr<ShortcutsSheet> sheet;

    // Can be called again within a test: the new sheet is built first, then replaces the previous
    // one, so pointers into the old sheet dangle afterwards.
    ShortcutsSheet &open()
    {
        sheet = std::make_unique<ShortcutsSheet>(settings, keys, fallback);
        // Lets the dialog count as visible without a window appearing, so isVisible() can be
        // asserted.
        sheet->setAttribute(Qt::WA_DontShowOnScreen);
        sheet->open();
        QCoreApplication::processEvents();
        return *sheet;
    }
    QImage grab() { return grabWidget(*sheet, QSize(ShortcutsSheet::kWidth, sheet->height())); }

    // Qt offers a press as a ShortcutOverride before the KeyPress, so a press is sent as that
    // pair. The override starts out ignored, as a widget has to accept it by itself. The code goes
    // in as the native scan code, which is what can separate left from right: both Ctrl keys share
    // Qt::Key_Control.
    static void sendKey(QWidget *target, QEvent::Type type, int key, std::uint32_t code, Qt::KeyboardModifiers mods = {},
                        const QString &text = {})
    {
        if (type == QEvent::KeyPress) {
            QKeyEvent override(QEvent::ShortcutOverride, key, mods, code, 0, 0, text);
            override.ignore();
            QCoreApplication::sendEvent(target, &override);
        }
        QKeyEvent event(type, key, mods, code, 0, 0, text);
        QCoreApplication::sendEvent(target, &event);
    }
    // Only runs the widget's focus handling; the application's real focus does not move, so no
    // other widget gets a matching FocusOut.
    static void focus(QWidget *widget, QEvent::Type type)
    {
        QFocusEvent event(type, Qt::MouseFocusReason);
        QCoreApplication::sendEvent(widget, &event);
    }
    // Types one combination into the fallback shortcut's editor, as a user with the focus there.
    void typeShortcut(int key, Qt::KeyboardModifiers mods, const QString &text = {})
    {
        QKeySequenceEdit *editor = sheet->fallbackRecorder()->editor();
        sendKey(editor, QEvent::KeyPress, key, 0, mods, text);
        sendKey(editor, QEvent::KeyRelease, key, 0, mods, text);
    }
};

}  // namespace

TEST_F(SheetTest, TheChipShowsTheKeyAndFollowsANewOneWhileOpen)
{
    struct Case {
        DictationKey key;
        const char *cap;
    };
    for (const Case &c : {Case{DictationKey::leftOption, "Left Alt"}, Case{DictationKey::rightControl, "Right Ctrl"},
                          Case{DictationKey::rightCommand, "Right Super"}, Case{DictationKey::fn, "fn"}}) {
        // Set before opening, so each new sheet has to read the key when it is built. The part
        // after the loop then changes it under the last sheet, which is not reopened.
        settings.dictationKey = c.key;
        open();
        EXPECT_EQ(sheet->doubleTapKeycap()->label(), QString::fromUtf8(c.cap));
    }
    sheet->keyRecorder()->control()->click();
    sendKey(sheet->keyRecorder(), QEvent::KeyPress, Qt::Key_Control, Codes::controlL);
    EXPECT_EQ(settings.dictationKey.get(), DictationKey::leftControl);
    EXPECT_EQ(sheet->doubleTapKeycap()->label(), QStringLiteral("Left Ctrl"));
}

TEST_F(SheetTest, EscapeFirstCancelsTheArmedRecorderThenClosesTheSheet)
{
    open();
    sheet->keyRecorder()->control()->click();
    ASSERT_TRUE(sheet->keyRecorder()->isArmed());
    sendKey(sheet->keyRecorder(), QEvent::KeyPress, Qt::Key_Escape, Codes::escape);
    EXPECT_FALSE(sheet->keyRecorder()->isArmed());
    EXPECT_TRUE(sheet->isVisible()) << "Escape went to the recorder, not to the sheet";

    // The same widget gets the same key again. Only the recorder being disarmed makes this Escape
    // close the sheet.
    sendKey(sheet->keyRecorder(), QEvent::KeyPress, Qt::Key_Escape, Codes::escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);

    open();
    sheet->keyRecorder()->control()->click();
    sheet->closeButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(settings.shortcutCaptureActive.get()) << "closing while armed disarms";
    EXPECT_EQ(sheet->closeButton()->toolTip(), QStringLiteral("Close"));
}

TEST(FallbackShortcutRefusal, ABareKeyIsRefusedUnlessItIsAnFKey)
{
    struct Case {
        KeyCombination combination;
        bool refused;
    };
    // Ctrl, Alt or Meta makes a letter acceptable, Shift alone does not, since Shift+K is just a
    // capital K. F keys pass with or without modifiers.
    const std::vector<Case> cases = {
        {combo(Qt::Key_K, Qt::ControlModifier), false},
        {combo(Qt::Key_K, Qt::AltModifier), false},
        {combo(Qt::Key_K, Qt::MetaModifier), false},
        {combo(Qt::Key_F5), false},
        {combo(Qt::Key_F12, Qt::ShiftModifier), false},
        {combo(Qt::Key_K), true},
        {combo(Qt::Key_K, Qt::ShiftModifier), true},
        {combo(Qt::Key_Space), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.combination.toText().toStdString());
        EXPECT_EQ(FallbackShortcutRecorder::refusal(c.combination).has_value(), c.refused);
    }
}

TEST_F(SheetTest, ARecordedFallbackShortcutIsTakenAtOnceAndLetGoWhileItsEditorHasTheFocus)
{
    // Stored before the sheet opens, so the editor must start out showing it.
    ASSERT_TRUE(fallback.setCombination(combo(Qt::Key_D, Qt::ControlModifier | Qt::AltModifier)));
    open();
    FallbackShortcutRecorder *recorder = sheet->fallbackRecorder();
    EXPECT_EQ(recorder->editor()->keySequence(), QKeySequence(QStringLiteral("Ctrl+Alt+D")));

    // Arms the other recorder first, so that the focus arriving in the editor has something to
    // disarm. The capture setting stays on through the change, as the editor is now the one
    // listening.
    sheet->keyRecorder()->control()->click();
    focus(recorder->editor(), QEvent::FocusIn);
    EXPECT_FALSE(sheet->keyRecorder()->isArmed()) << "one recorder at a time";
    EXPECT_FALSE(grabs.taken.has_value()) << "typing the shortcut must reach the editor";
    EXPECT_TRUE(settings.shortcutCaptureActive.get());

    // A bare K is refused: a hint appears, and both the stored combination and the editor's text
    // go back to Ctrl+Alt+D.
    typeShortcut(Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
    EXPECT_TRUE(recorder->hint().has_value());
    EXPECT_FALSE(recorder->hintText()->isHidden());
    EXPECT_EQ(fallback.combination(), combo(Qt::Key_D, Qt::ControlModifier | Qt::AltModifier)) << "refused, kept";
    EXPECT_EQ(recorder->editor()->keySequence(), QKeySequence(QStringLiteral("Ctrl+Alt+D")));

    // Ctrl+J passes the refusal rule but cannot be grabbed, so the failure comes from the grab and
    // the earlier combination has to survive it.
    grabs.heldElsewhere = {combo(Qt::Key_J, Qt::ControlModifier)};
    typeShortcut(Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(recorder->hint(), QStringLiteral("held by another program"));
    EXPECT_EQ(fallback.combination(), combo(Qt::Key_D, Qt::ControlModifier | Qt::AltModifier));

    // An accepted combination clears the hint left by the last failure and is stored at once, yet
    // it is not grabbed until the focus leaves.
    typeShortcut(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(recorder->hint(), std::nullopt);
    EXPECT_EQ(fallback.combination(), combo(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier));
    EXPECT_EQ(recorder->editor()->keySequence(), QKeySequence(QStringLiteral("Ctrl+Alt+K"))) << "the first combination only";
    EXPECT_FALSE(grabs.taken.has_value());

    focus(recorder->editor(), QEvent::FocusOut);
    EXPECT_EQ(grabs.taken, combo(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier));
    EXPECT_FALSE(settings.shortcutCaptureActive.get());
    EXPECT_TRUE(grabs.press());
    EXPECT_EQ(toggles, 1);
    // A second object on the same defaults stands for the next start: it can know the combination
    // only from what was stored.
    EXPECT_EQ(FallbackShortcut(grabs, defaults, [] {}).combination(),
              combo(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier)) << "kept for the next start";
}

TEST_F(SheetTest, EscapeInTheEditorCancelsAndTheClearButtonRemovesTheShortcut)
{
    ASSERT_TRUE(fallback.setCombination(combo(Qt::Key_F5)));
    open();
    FallbackShortcutRecorder *recorder = sheet->fallbackRecorder();
    focus(recorder->editor(), QEvent::FocusIn);
    // Escape leaves F5 in place and is not recorded as a shortcut. It must not reach the sheet
    // either, which would close it.
    typeShortcut(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(fallback.combination(), combo(Qt::Key_F5));
    EXPECT_TRUE(sheet->isVisible());

    recorder->editor()->findChild<QLineEdit *>()->clear();  // what the clear button does
    EXPECT_EQ(fallback.combination(), std::nullopt);
    // Removing the shortcut deletes the stored entry instead of writing an empty one, and the
    // FocusOut below then finds nothing to grab.
    EXPECT_FALSE(defaults.storedValue(QString::fromLatin1(FallbackShortcut::defaultsKey)).has_value());
    focus(recorder->editor(), QEvent::FocusOut);
    EXPECT_FALSE(grabs.taken.has_value());
}

// Where the desktop's shortcut is the key, the combination is only offered to the desktop: the
// row must not promise a hands-free toggle it does not do there.
TEST_F(SheetTest, TheFallbackRowSaysWhatTheCombinationDoesOnThisDesktop)
{
    const auto subtitles = [](ShortcutsSheet &shown) {
        QStringList texts;
        for (const WrappedText *text : shown.findChildren<WrappedText *>())
            texts << text->text();
        return texts;
    };
    EXPECT_TRUE(subtitles(open()).contains(QStringLiteral("Toggles hands-free — useful on keyboards without the dictation key.")));
    FallbackShortcut offered{grabs, defaults, [] {}, FallbackShortcut::Keys::takenByDesktop};
    // Never opened, as the texts are already there after construction. It is declared after the
    // shortcut it uses and so is destroyed before it.
    ShortcutsSheet portalSheet(settings, keys, offered);
    const QStringList texts = subtitles(portalSheet);
    EXPECT_FALSE(texts.contains(QStringLiteral("Toggles hands-free — useful on keyboards without the dictation key.")));
    EXPECT_TRUE(texts.contains(
        QStringLiteral("Offered to your desktop as the dictation shortcut; change it later in its settings.")));
}

TEST_F(SheetTest, Golden)
{
    // No fallback shortcut, as on a new installation: a recorded one brings the editor's clear
    // button, which fades in on the toolkit's own clock, so no image of it holds still.
    settings.dictationKey = DictationKey::rightControl;
    open();
    EXPECT_TRUE(matchesGolden(grab(), QStringLiteral("settings/golden/shortcuts-sheet")));

    sheet->keyRecorder()->control()->click();
    sendKey(sheet->keyRecorder(), QEvent::KeyPress, Qt::Key_Super_L, Codes::superL);
    // Delivers what the key press left queued, such as layout requests, so the image shows the
    // settled sheet.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(matchesGolden(grab(), QStringLiteral("settings/golden/shortcuts-sheet-armed-hint")));
}
