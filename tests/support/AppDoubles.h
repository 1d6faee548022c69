/*
 * Keeps one set of scripted desktop services as plain members and wires them into the AppPlatform
 * that platform() returns. A test sets answers on the members and reads their state back, while
 * the application works on the same objects through their interfaces. The rig passes its keyboard
 * in at that call, since the set owns none. The doubles must outlive whatever is launched over
 * them.
 */
#pragma once

// Doubles of the whole desktop, shared by the rigs: those that launch the application delegate
// over them get every interface of AppPlatform but the keyboard's, which a rig gives as doubles
// (LaunchedApp) or as the real X keyboard (ShortcutsOnDesktop); DictationRig builds the
// controller alone over the same doubles.

#include "app/AppDelegate.h"
#include "platform/DesktopSettings.h"
#include "platform/LanguageRecognizer.h"
#include "platform/SpellChecker.h"
#include "platform/UserDefaults.h"
#include "speech/KBWhisperTestDoubles.h"
#include "support/FakeAccessibility.h"
#include "support/FakeAccessibilitySwitch.h"
#include "support/FakeAppCatalogue.h"
#include "support/FakeAudioInput.h"
#include "support/FakeFeedback.h"
#include "support/FakeKeySynthesizer.h"
#include "support/FakeLocaleServices.h"
#include "support/FakeLoginItem.h"
#include "support/FakeOutputAudio.h"
#include "support/FakePasteboard.h"
#include "support/FakePillDesktop.h"
#include "support/FakeSpeechRecognizer.h"
#include "support/FakeWorkspace.h"
#include "support/ScriptedKeyTap.h"
#include "support/ScriptedLanguageModel.h"
#include "support/ScriptedLocalModelRuntime.h"
#include "support/VirtualClock.h"

#include <QTemporaryDir>

namespace sorvin::test {

// Says yes whatever the language or word, so a spelling check cannot tell a name or a misspelling
// from an ordinary word. DictationRig gives it to the correction watcher and to the miner's
// known-word test.
class KnowsEveryWord final : public SpellChecker {
public:
    bool hasLanguage(const QString &) override { return true; }
    bool isKnownWord(const QString &, const QString &) override { return true; }
};

class ScriptedLanguages final : public LanguageRecognizer {
public:
    QString answer = QStringLiteral("und");
    // Text and hints are ignored, and the optional is always filled: an undetermined language
    // arrives as the string "und", not as nullopt. The answer is read at each call, so a test can
    // change it midway.
    std::optional<QString> dominantLanguage(const QString &, const Hints &) const override { return answer; }
};

struct NoDesktopPanel final : DesktopSettings {
    Status openAccessibilitySettings() override { return Error::make(QStringLiteral("no panel")); }
};

// The clock comes before every double: a rig lists this base first.
struct WithVirtualClock {
    // Bases are constructed in the order listed and destroyed in reverse, so the clock is there
    // before the first double and outlives the last.
    VirtualClock clock;
};

struct AppDoubles {
    // Declared first so that the folder is removed last, after the other members are gone.
    QTemporaryDir store;
    MemoryUserDefaults defaults;
    FakeAccessibility accessibility;
    FakeWorkspace workspace;
    FakePasteboard pasteboard;
    FakeKeySynthesizer keys;
    FakeOutputAudio output;
    ScriptedLanguageModel systemModel;
    FakeSoundPlayer sounds;
    FakeMicrophoneAccess microphone;
    FakeAudioInput audioInput;
    FakeSpeechRecognizer recognizer;
    ScriptedLanguages languages;
    KnowsEveryWord spelling;
    NoDesktopPanel desktopSettings;
    FakeAccessibilitySwitch accessibilitySwitch;
    ScriptedParakeetPackage parakeet;
    ScriptedWhisperRuntime whisper;
    ScriptedLocalModelRuntime localModel;
    FakeAppCatalogue apps;
    FakeLocaleServices locale;
    FakeLoginItem loginItem;

    // The keyboard of the rig: doubles or the real X keyboard.
    struct RigKeyboard {
        KeyState &state;
        KeyEventTap &tap;
        GlobalShortcut &shortcut;
        KeyCodeMap &codes;
    };

    // Repeated calls share the members and their state, except for the pill desktop: that is made
    // anew each time and can be reached only through the returned value.
    AppPlatform platform(const RigKeyboard &keyboard)
    {
        // Designated initialisers must follow the order in which AppPlatform declares its fields.
        return AppPlatform{
            .defaults = defaults,
            .accessibility = accessibility,
            .workspace = workspace,
            .pasteboard = pasteboard,
            .keys = keys,
            .outputAudio = output,
            .systemLanguageModel = systemModel,
            .sounds = sounds,
            .microphone = microphone,
            .keyState = keyboard.state,
            .keyTap = keyboard.tap,
            .globalShortcut = keyboard.shortcut,
            .audioInput = audioInput,
            .speechRecognizer = recognizer,
            .languageRecognizer = languages,
            .spellChecker = spelling,
            .desktopSettings = desktopSettings,
            .pillDesktop = std::make_shared<FakePillDesktop>(),
            .parakeetPackage = parakeet,
            .whisperRuntime = whisper,
            .localModelRuntime = localModel,
            .lexicalTagger = nullptr,
            .ownAppId = QStringLiteral("se.quentor.sorvin"),
            .storeFolder = store.path(),
            .apps = apps,
            .locale = locale,
            .loginItem = loginItem,
            .keyCodes = keyboard.codes,
            .accessibilitySwitch = accessibilitySwitch,
        };
    }
};

}  // namespace sorvin::test
