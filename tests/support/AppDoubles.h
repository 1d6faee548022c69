#pragma once

// Doubles of the whole desktop for the application delegate, shared by the rigs that launch it
// over them: every interface of AppPlatform but the keyboard's, which a rig gives as doubles
// (LaunchedApp) or as the real X keyboard (ShortcutsOnDesktop).

#include "app/AppDelegate.h"
#include "platform/DesktopSettings.h"
#include "speech/KBWhisperTestDoubles.h"
#include "support/DictationRig.h"
#include "support/FakeAccessibilitySwitch.h"
#include "support/FakeAppCatalogue.h"
#include "support/FakeLocaleServices.h"
#include "support/FakeLoginItem.h"

#include <QTemporaryDir>

namespace sorvin::test {

struct NoDesktopPanel final : DesktopSettings {
    Status openAccessibilitySettings() override { return Error::make(QStringLiteral("no panel")); }
};

// The clock comes before every double: a rig lists this base first.
struct WithVirtualClock {
    VirtualClock clock;
};

struct AppDoubles {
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

    AppPlatform platform(const RigKeyboard &keyboard)
    {
        return AppPlatform{defaults, accessibility, workspace, pasteboard, keys, output, systemModel, sounds, microphone,
                           keyboard.state, keyboard.tap, keyboard.shortcut, audioInput, recognizer, languages, spelling,
                           desktopSettings, std::make_shared<FakePillDesktop>(), parakeet, whisper, localModel, nullptr,
                           QStringLiteral("se.quentor.sorvin"), store.path(), apps, locale, loginItem, keyboard.codes,
                           accessibilitySwitch};
    }
};

}  // namespace sorvin::test
