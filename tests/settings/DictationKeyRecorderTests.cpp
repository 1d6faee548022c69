/*
 * Checks how the recorder picks the dictation key, first as a pure decision and then inside a live
 * window. The decision table passes a key phase, an identified key and an escape flag to decide
 * and compares the result. The window tests send key events to a text field beside the recorder,
 * so a key the recorder acts on was caught on its way to another widget. Clicking the control arms
 * it; an allowed modifier, Escape, a second click, hiding or destruction disarms it. Both sides
 * meet in AppSettings, where dictationKey holds the choice and shortcutCaptureActive must follow
 * the armed state.
 */
#include "dictation/AppSettings.h"
#include "settings/DictationKeyRecorder.h"
#include "shell/Styles.h"
#include "shell/WrappedText.h"
#include "support/FakeKeyCodeMap.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;
using Role = IdentifiedKey::Role;
using Phase = DictationKeyRecorder::KeyPhase;
using Outcome = DictationKeyRecorder::Outcome;
using Codes = FakeKeyCodeMap;

namespace {

// Refusals are compared as whole strings, so a change of wording in the recorder has to be made in
// these constants too.
const QString kLeftSuper = QStringLiteral("Left Super is reserved for shortcuts — try right Super, Alt or Ctrl.");
const QString kShift = QStringLiteral("Shift is held for capitals — try right Super, Alt or Ctrl.");
const QString kCapsLock = QStringLiteral("Caps Lock can't be held to talk — try right Super, Alt or Ctrl.");
const QString kGeneric = QStringLiteral("The dictation key must be a modifier — right Super, Alt or Ctrl.");
const QString kAltGr =
    QStringLiteral("This key types characters on this keyboard layout (AltGr) — try right Super, left Alt or Ctrl.");

// Delivers a key to `target` (the focus widget) as Qt does: a press is first offered as a shortcut override
// (a shortcut is tried only when nobody takes it), then comes itself. X key codes ride along.
struct Delivery {
    // Stays false for a release, which is sent without an override before it.
    bool overrideTaken = false;
};
Delivery sendKey(QWidget *target, QEvent::Type type, int key, std::uint32_t code, const QString &text = {})
{
    Delivery d;
    if (type == QEvent::KeyPress) {
        QKeyEvent override(QEvent::ShortcutOverride, key, Qt::NoModifier, code, 0, 0, text);
        // A new QEvent starts out accepted. Without this the override would read as taken even
        // when no widget or filter touched it.
        override.ignore();
        QCoreApplication::sendEvent(target, &override);
        d.overrideTaken = override.isAccepted();
    }
    // Sent whether or not the override was taken, so a test can check both halves of one press:
    // the claim against shortcuts and what reaches the field.
    QKeyEvent event(type, key, Qt::NoModifier, code, 0, 0, text);
    QCoreApplication::sendEvent(target, &event);
    return d;
}


constexpr std::uint32_t kCodeB = 56, kCodeX = 53, kCodeF2 = 68;

// The recorder in a window next to a text field that has the focus.
struct RecorderWindow : ::testing::Test {
    // Declaration order matters: settings is built on defaults, and the recorder on settings and
    // keys. Destruction runs backwards, so the window and the children it owns go while the
    // settings and the key map still exist.
    MemoryUserDefaults defaults;
    AppSettings settings{defaults, SystemLocale{{QStringLiteral("en-US")}, QStringLiteral("en-US")}};
    FakeKeyCodeMap keys;
    QWidget window;
    // Field and recorder are plain pointers because the window, as their parent, deletes them.
    QLineEdit *field = new QLineEdit(&window);
    DictationKeyRecorder *recorder = new DictationKeyRecorder(settings, keys, &window);

    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        layout->addWidget(recorder);
        window.show();
        window.activateWindow();
        field->setFocus();
        // Lets the pending show, activation and focus events run before the first key is sent.
        QCoreApplication::processEvents();
    }
    // Aimed at the field, not at the recorder: while disarmed the text must arrive there, and
    // while armed it must not.
    Delivery press(int key, std::uint32_t code, const QString &text = {})
    {
        return sendKey(field, QEvent::KeyPress, key, code, text);
    }
    void release(int key, std::uint32_t code) { sendKey(field, QEvent::KeyRelease, key, code); }
    void typeB()
    {
        press(Qt::Key_B, kCodeB, QStringLiteral("b"));
        release(Qt::Key_B, kCodeB);
    }
};

}  // namespace

// Calls decide without any widget. Members a row leaves out keep Outcome's defaults, so the
// letter's release with {} expects nothing consumed, stored, hinted or disarmed. Phase matters as
// much as the key: right Ctrl going down is stored and disarms, while the same key coming up is
// only consumed.
TEST(DictationKeyRecorderDecisions, WhatAnArmedRecorderDoesWithEachKey)
{
    struct Case {
        const char *name;
        Phase phase;
        IdentifiedKey key;
        bool escape;
        Outcome expected;
    };
    const auto candidate = [](ModifierKey k) { return IdentifiedKey{Role::dictationCandidate, k}; };
    // Default-built, for a key that is no modifier. The letter rows and the Escape rows share it;
    // only the escape flag tells them apart, turning a refusal with a hint into a disarm without
    // one.
    const IdentifiedKey ordinary{};
    const std::vector<Case> cases = {
        {"right Super stored", Phase::press, candidate(ModifierKey::rightSuper), false,
         {.consumed = true, .store = DictationKey::rightCommand, .disarm = true}},
        {"right Alt stored", Phase::press, candidate(ModifierKey::rightAlt), false,
         {.consumed = true, .store = DictationKey::rightOption, .disarm = true}},
        {"left Alt stored", Phase::press, candidate(ModifierKey::leftAlt), false,
         {.consumed = true, .store = DictationKey::leftOption, .disarm = true}},
        {"left Ctrl stored", Phase::press, candidate(ModifierKey::leftControl), false,
         {.consumed = true, .store = DictationKey::leftControl, .disarm = true}},
        {"right Ctrl stored", Phase::press, candidate(ModifierKey::rightControl), false,
         {.consumed = true, .store = DictationKey::rightControl, .disarm = true}},
        {"a key held before arming is released: swallowed, not stored", Phase::release,
         candidate(ModifierKey::rightControl), false, {.consumed = true}},
        {"left Super refused", Phase::press, {Role::leftSuper, std::nullopt}, false, {.consumed = true, .hint = kLeftSuper}},
        {"Shift refused", Phase::press, {Role::shift, std::nullopt}, false, {.consumed = true, .hint = kShift}},
        {"Shift let go", Phase::release, {Role::shift, std::nullopt}, false, {.consumed = true, .hint = kShift}},
        {"Caps Lock refused", Phase::press, {Role::capsLock, std::nullopt}, false, {.consumed = true, .hint = kCapsLock}},
        {"a level shift refused", Phase::press, {Role::otherModifier, std::nullopt}, false,
         {.consumed = true, .hint = kGeneric}},
        {"right Alt as AltGr refused for the characters it types", Phase::press, {Role::characterShift, std::nullopt},
         false, {.consumed = true, .hint = kAltGr}},
        {"a letter refused", Phase::press, ordinary, false, {.consumed = true, .hint = kGeneric}},
        {"a letter's release passes on", Phase::release, ordinary, false, {}},
        {"Escape disarms", Phase::press, ordinary, true, {.consumed = true, .disarm = true}},
        {"Escape's release passes on", Phase::release, ordinary, true, {}},
    };
    for (const Case &c : cases) {
        // Puts the row's name into a failure message, since every row fails at the same line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DictationKeyRecorder::decide(c.phase, c.key, c.escape), c.expected);
    }
}

// Follows one recording from idle through refusals to a stored key. The order counts: each refusal
// has to leave the recorder armed for the next press.
TEST_F(RecorderWindow, ArmedItTakesEveryKeyUntilAnAllowedModifierGoesDown)
{
    // Differs from the left Alt chosen later, so the checks can tell a kept setting from a stored
    // one.
    settings.dictationKey = DictationKey::rightControl;
    EXPECT_FALSE(press(Qt::Key_F2, kCodeF2).overrideTaken) << "not armed, F2 may fire a shortcut";
    typeB();
    ASSERT_EQ(field->text(), QStringLiteral("b")) << "not armed, keys reach the field";
    field->clear();

    recorder->control()->click();
    EXPECT_TRUE(recorder->isArmed());
    EXPECT_TRUE(settings.shortcutCaptureActive.get());
    EXPECT_EQ(recorder->nameLabel()->text(), QStringLiteral("Press a key…"));

    EXPECT_TRUE(press(Qt::Key_F2, kCodeF2).overrideTaken) << "no shortcut may fire while armed";
    // B's press is refused and its release passes on, as in the decision table; a release types
    // nothing, so the field stays empty either way.
    typeB();
    press(Qt::Key_X, kCodeX, QStringLiteral("x"));
    EXPECT_EQ(field->text(), QString()) << "nothing typed while armed reaches a field";
    EXPECT_EQ(recorder->hint(), kGeneric);
    EXPECT_TRUE(recorder->isArmed());

    const QSize withoutHint = recorder->sizeHint();
    press(Qt::Key_Super_L, Codes::superL);
    EXPECT_EQ(recorder->hint(), kLeftSuper);
    EXPECT_EQ(recorder->hintText()->text(), kLeftSuper);
    EXPECT_EQ(recorder->sizeHint(), withoutHint) << "the hint's room is kept, so nothing below moves";
    EXPECT_TRUE(recorder->isArmed());
    EXPECT_EQ(settings.dictationKey.get(), DictationKey::rightControl);

    // The first allowed press does everything at once: it stores leftOption in the setting and in
    // the defaults, clears the hint, disarms and updates keycap and name.
    press(Qt::Key_Alt, Codes::altL);
    EXPECT_EQ(settings.dictationKey.get(), DictationKey::leftOption);
    EXPECT_EQ(defaults.string(QStringLiteral("dictationKey")), QStringLiteral("leftOption"));
    EXPECT_FALSE(recorder->isArmed());
    EXPECT_FALSE(settings.shortcutCaptureActive.get());
    EXPECT_EQ(recorder->hint(), std::nullopt) << "the refusal was about an earlier key";
    EXPECT_EQ(recorder->hintText()->text(), QString());
    EXPECT_EQ(recorder->keycap()->label(), QStringLiteral("Alt"));
    EXPECT_EQ(recorder->nameLabel()->text(), QStringLiteral("Left Alt"));

    // Alt comes up only after the recorder has disarmed, as it would under a real finger, and must
    // not disturb the typing that follows.
    release(Qt::Key_Alt, Codes::altL);
    typeB();
    EXPECT_EQ(field->text(), QStringLiteral("b")) << "disarmed, keys reach the field again";

}

// Covers the ways out that store nothing. The setting starts as right Alt and must still be right
// Alt after a stray release, a refused Shift and Escape.
TEST_F(RecorderWindow, AReleaseOfAKeyHeldBeforeArmingIsSwallowedAndEscapeCancels)
{
    settings.dictationKey = DictationKey::rightOption;
    const QSize idle = recorder->sizeHint();
    recorder->control()->click();
    EXPECT_EQ(recorder->sizeHint(), idle) << "arming moves nothing around it";
    // No press came before this while armed, so it stands for a key that was already down. Storing
    // on release would pick right Ctrl here.
    release(Qt::Key_Control, Codes::controlR);
    EXPECT_TRUE(recorder->isArmed());
    EXPECT_EQ(settings.dictationKey.get(), DictationKey::rightOption);
    EXPECT_EQ(recorder->hint(), std::nullopt);

    // Leaves a hint behind, so that Escape has something it could wrongly clear.
    press(Qt::Key_Shift, Codes::shiftL);
    press(Qt::Key_Escape, Codes::escape);
    EXPECT_FALSE(recorder->isArmed());
    EXPECT_FALSE(settings.shortcutCaptureActive.get());
    EXPECT_EQ(settings.dictationKey.get(), DictationKey::rightOption);
    EXPECT_EQ(recorder->hint(), kShift) << "cancelling stores nothing, so the refusal still stands";
    EXPECT_EQ(recorder->sizeHint(), idle) << "with its hint the recorder is no taller";
    EXPECT_EQ(recorder->keycap()->label(), QStringLiteral("Alt"));
    EXPECT_EQ(recorder->nameLabel()->text(), QStringLiteral("Right Alt"));

    recorder->control()->click();
    EXPECT_EQ(recorder->hint(), std::nullopt) << "arming clears the hint";
    EXPECT_EQ(recorder->hintText()->text(), QString());
    recorder->control()->click();  // a second click disarms too
    EXPECT_FALSE(recorder->isArmed());
    EXPECT_FALSE(settings.shortcutCaptureActive.get());
}

// Both halves end an armed recorder without a key or a click. If the capture flag or the key
// filter outlived it, the typing into the field at the end of each half would show it.
TEST_F(RecorderWindow, HidingTheRecorderDisarmsIt)
{
    recorder->control()->click();
    ASSERT_TRUE(settings.shortcutCaptureActive.get());
    window.hide();
    EXPECT_FALSE(recorder->isArmed());
    EXPECT_FALSE(settings.shortcutCaptureActive.get());
    window.show();
    typeB();
    EXPECT_EQ(field->text(), QStringLiteral("b")) << "no filter is left behind";

    recorder->control()->click();
    // A direct delete is allowed for a child widget: it takes itself off its parent's list, so the
    // window does not delete it again.
    delete recorder;  // destroyed while armed
    EXPECT_FALSE(settings.shortcutCaptureActive.get());
    typeB();
    EXPECT_EQ(field->text(), QStringLiteral("bb"));
}
