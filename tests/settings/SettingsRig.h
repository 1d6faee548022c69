#pragma once

// Every object the settings window is given, real where it is pure or in memory (settings,
// stores, speech plan, model services over the scripted runtimes of `AppDoubles`) and the shared
// doubles for the desktop, with a system language model that is not there, as on Linux. A
// pane's tests build their pane from `services()`.

#include "cleanup/LocalModelCleanupService.h"
#include "dictation/AppSettings.h"
#include "pipeline/FallbackShortcut.h"
#include "platform/UserDefaults.h"
#include "platform/linux/language/UnavailableLanguageModel.h"
#include "settings/PaneServices.h"
#include "settings/SettingsPaneRouter.h"
#include "shell/UpdateManager.h"
#include "speech/KBWhisperService.h"
#include "speech/ModelManager.h"
#include "speech/ParakeetService.h"
#include "speech/SpeechPlanStore.h"
#include "stores/DictionaryStore.h"
#include "stores/Glossary.h"
#include "stores/HistoryStore.h"
#include "stores/MiningScheduler.h"
#include "stores/ModelContainer.h"
#include "stores/PhoneticIndexStore.h"
#include "stores/StoreSchema.h"
#include "stores/TermMiner.h"
#include "stores/TermProposalStore.h"
#include "support/AppDoubles.h"
#include "support/FakeKeyCodeMap.h"
#include "support/ScriptedKeyTap.h"

#include <memory>

namespace sorvin::test {

class SettingsRig : public WithVirtualClock, public AppDoubles {
    // An updater that only counts the checks it is asked for.
    struct CountingUpdater final : UpdateManager::Updater {
        explicit CountingUpdater(int &checks) : checks(checks) {}
        void setAutomaticallyChecksForUpdates(bool) override {}
        void setAutomaticallyDownloadsUpdates(bool) override {}
        void checkForUpdates() override { ++checks; }
        int &checks;
    };

public:
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<ModelContainer> container;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<DictionaryStore> dictionary;
    std::unique_ptr<ModelManager> models;
    std::unique_ptr<UpdateManager> updates;
    std::unique_ptr<ParakeetService> parakeetService;
    std::unique_ptr<KBWhisperService> kbWhisper;
    std::unique_ptr<SpeechPlanStore> plan;
    std::unique_ptr<LocalModelCleanupService> localModelCleanup;
    std::unique_ptr<PhoneticIndexStore> index;
    std::unique_ptr<TermProposalStore> proposals;
    std::unique_ptr<TermMiner> miner;
    std::unique_ptr<MiningScheduler> scheduler;
    SettingsPaneRouter router;
    AppCatalogue *appsInUse = &apps;  // a test may hand the panes a real one
    LoginItem *loginItemInUse = &loginItem;  // a test may hand the panes a real one
    FakeKeyCodeMap keyCodes;
    FakeGlobalShortcut globalShortcut;
    int fallbackPresses = 0;
    std::unique_ptr<FallbackShortcut> fallbackShortcut;

    // Where the store lives: in memory, or in the file storePath() names.
    enum class Store { inMemory, onDisk };

    explicit SettingsRig(Store where = Store::inMemory)
    {
        settings = std::make_unique<AppSettings>(defaults, SystemLocale{{QStringLiteral("en-US")}, QStringLiteral("en-US")});
        container = std::move((where == Store::onDisk ? ModelContainer::open(storePath(), storeRecordTypes())
                                                      : ModelContainer::inMemory(storeRecordTypes()))
                                  .value());
        ModelContext &ctx = container->mainContext();
        history = std::make_unique<HistoryStore>(*settings, ctx);
        dictionary = std::make_unique<DictionaryStore>(ctx);
        models = std::make_unique<ModelManager>(*settings);
        updates = std::make_unique<UpdateManager>(
            *settings, [this](const QString &key) { return bundleInfo(key); },
            [this]() -> std::unique_ptr<UpdateManager::Updater> { return std::make_unique<CountingUpdater>(updateChecks); });
        systemModel.availabilityValue = UnavailableLanguageModel().availability();
        parakeetService = std::make_unique<ParakeetService>(parakeet);
        kbWhisper = std::make_unique<KBWhisperService>(whisper, store.path() + QStringLiteral("/whisper"));
        plan = std::make_unique<SpeechPlanStore>(*settings, *parakeetService, *kbWhisper, *models);
        localModelCleanup = std::make_unique<LocalModelCleanupService>(localModel, languages, store.path() + QStringLiteral("/mlx"));
        index = std::make_unique<PhoneticIndexStore>(ctx, defaults);
        proposals = std::make_unique<TermProposalStore>(ctx, *dictionary, *index);
        miner = std::make_unique<TermMiner>(*index, *proposals, *dictionary, *localModelCleanup, [] { return Glossary::empty(); },
                                            [](const QString &, PhoneticLanguage) { return true; });
        scheduler = std::make_unique<MiningScheduler>(*miner, *index);
        fallbackShortcut = std::make_unique<FallbackShortcut>(globalShortcut, defaults, [this] { ++fallbackPresses; });
        clock.runUntilIdle();
    }

    // The build's information: a version when one is set, an update signing key when one is set.
    std::optional<QString> bundleVersion;
    std::optional<QString> updateSigningKey;
    std::optional<QString> bundleInfo(const QString &key) const
    {
        if (key == QLatin1String("CFBundleShortVersionString"))
            return bundleVersion;
        if (key == QLatin1String("SUPublicEDKey"))
            return updateSigningKey;
        return std::nullopt;
    }
    int updateChecks = 0;  // user-initiated checks the updater was asked for

    QString storePath() const { return store.filePath(QString::fromLatin1(ModelContainer::storeFileName)); }

    PaneServices services() { return services(*settings, *localModelCleanup); }
    // The same over settings and a local model that a dictation rig shares with the window.
    PaneServices services(AppSettings &sharedSettings, LocalModelCleanupService &sharedLocalModel)
    {
        return PaneServices{
            .settings = sharedSettings,
            .modelManager = *models,
            .dictionaryStore = *dictionary,
            .historyStore = *history,
            .updateManager = *updates,
            .parakeet = *parakeetService,
            .kbWhisper = *kbWhisper,
            .localModelCleanup = sharedLocalModel,
            .speechPlan = *plan,
            .proposalStore = *proposals,
            .phoneticIndex = *index,
            .miningScheduler = *scheduler,
            .router = router,
            .storeNotice = container->sessionOnlyNotice,
            .fallbackShortcut = *fallbackShortcut,
            .apps = *appsInUse,
            .locale = locale,
            .currentCalendar = [] { return Calendar(CalendarSettings{QStringLiteral("Europe/Stockholm"), QStringLiteral("en-US"), 1}); },
            .pasteboard = pasteboard,
            .audioInput = audioInput,
            .loginItem = *loginItemInUse,
            .keyCodes = keyCodes,
            .systemLanguageModel = systemModel,
            .ownAppId = QStringLiteral("se.quentor.sorvin"),
            .bundleInfo = [this](const QString &key) { return bundleInfo(key); },
        };
    }
};

}  // namespace sorvin::test
