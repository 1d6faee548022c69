#pragma once

// Everything a pane of the settings window may use, handed by the window to each pane it
// builds. A pane takes what it needs and keeps references only: every object here outlives the
// window. To give the panes another service, add one line here and fill it in where the window
// is built (AppDelegate::openSettings and the tests' SettingsRig).

#include "platform/Calendar.h"
#include "platform/Published.h"

#include <QString>

#include <functional>
#include <optional>

namespace sorvin {

class AppCatalogue;
class AppSettings;
class AudioInput;
class DictionaryStore;
class FallbackShortcut;
class HistoryStore;
class KBWhisperService;
class KeyCodeMap;
class LocalModelCleanupService;
class LocaleServices;
class LoginItem;
class MiningScheduler;
class ModelManager;
class ParakeetService;
class Pasteboard;
class PhoneticIndexStore;
class SettingsPaneRouter;
class SpeechPlanStore;
class SystemLanguageModel;
class TermProposalStore;
class UpdateManager;

struct KeyGuideServices;

struct PaneServices {
    // The application's long-lived objects.
    AppSettings &settings;
    ModelManager &modelManager;
    DictionaryStore &dictionaryStore;
    HistoryStore &historyStore;
    UpdateManager &updateManager;
    ParakeetService &parakeet;
    KBWhisperService &kbWhisper;
    LocalModelCleanupService &localModelCleanup;
    SpeechPlanStore &speechPlan;
    TermProposalStore &proposalStore;
    PhoneticIndexStore &phoneticIndex;
    MiningScheduler &miningScheduler;
    SettingsPaneRouter &router;
    // Set when the store on disk is not in use: what is dictated now lasts only this session.
    Published<std::optional<QString>> &storeNotice;
    FallbackShortcut &fallbackShortcut;

    // The desktop.
    AppCatalogue &apps;
    LocaleServices &locale;
    Calendar (*currentCalendar)() = &Calendar::current;  // the user's days and weeks, asked anew each time
    Pasteboard &pasteboard;
    AudioInput &audioInput;
    LoginItem &loginItem;
    const KeyCodeMap &keyCodes;  // the key monitor's keymap, for the key recorder
    SystemLanguageModel &systemLanguageModel;  // whether it can clean up, and why not
    QString ownAppId;                          // Sorvin's own app id, never offered a rule

    // The build's information by key ("CFBundleShortVersionString"); none for a key it lacks.
    std::function<std::optional<QString>(const QString &key)> bundleInfo = {};
    // How the key works in a Wayland session, shown under Shortcuts; none on X11.
    const KeyGuideServices *keyGuide = nullptr;
};

}  // namespace sorvin
