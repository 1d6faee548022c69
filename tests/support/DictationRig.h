#pragma once

// Everything a DictationController needs, real where it is pure or in memory (settings, stores,
// speech plan, clean-up passes, mining) and doubles for the desktop. One push-to-talk dictation
// runs on the virtual clock in microseconds.

#include "cleanup/LocalModelCleanupService.h"
#include "cleanup/PhoneticSoundKeys.h"
#include "dictation/AppSettings.h"
#include "pipeline/DictationController.h"
#include "speech/AudioCapture.h"
#include "speech/ModelManager.h"
#include "speech/SpeechPlanStore.h"
#include "stores/CorrectionWatcher.h"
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
#include "support/FakeSpeechModelService.h"
#include "support/LogCapture.h"
#include "support/ScriptedEngine.h"

namespace sorvin::test {

// A paste chord that types the clipboard's text into the focused field, like a real app would.
class PastingKeys final : public KeySynthesizer {
public:
    PastingKeys(FakeKeySynthesizer &keys, FakePasteboard &pasteboard, std::shared_ptr<FakeElement> &field)
        : m_keys(keys), m_pasteboard(pasteboard), m_field(field) {}
    std::optional<KeyboardLayout> currentLayout() override { return m_keys.currentLayout(); }
    std::optional<KeyCode> keyCodeTyping(const KeyboardLayout &l, char32_t c) override { return m_keys.keyCodeTyping(l, c); }
    std::optional<KeyCode> keyCodeOf(const KeyboardLayout &l, NamedKey key) override { return m_keys.keyCodeOf(l, key); }
    Task<Status> prepare() override { return m_keys.prepare(); }
    DeliveryStatus postKeyChord(KeyCode key, KeyModifiers modifiers) override
    {
        DeliveryStatus ok = m_keys.postKeyChord(key, modifiers);
        if (!ok || ignoresPaste)
            return ok;
        m_pasteboard.readByReader();
        if (ok && m_field && m_field->text) {
            for (const auto &item : m_pasteboard.items())
                for (const auto &[type, data] : item)
                    if (type == QStringLiteral("text/plain")) {
                        *m_field->text += QString::fromUtf8(data);
                        m_field->selection = Utf16Range{m_field->text->size(), 0};
                        return ok;
                    }
        }
        return ok;
    }

    bool ignoresPaste = false;  // an app that never reads the clipboard on the chord

private:
    FakeKeySynthesizer &m_keys;
    FakePasteboard &m_pasteboard;
    std::shared_ptr<FakeElement> &m_field;
};

// On the shared desktop doubles: the paste chords go out through `keys` (by way of
// `pastingKeys`), the local model runs on `localModel`.
class DictationRig : public WithVirtualClock, public AppDoubles {
public:
    LogCapture logs;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<ModelContainer> container;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<DictionaryStore> dictionary;
    FakeSpeechModelService parakeetStatus, kbWhisperStatus;
    std::unique_ptr<ModelManager> models;
    std::unique_ptr<SpeechPlanStore> plan;
    std::unique_ptr<LocalModelCleanupService> localCleanup;
    std::unique_ptr<CorrectionWatcher> watcher;
    std::unique_ptr<PhoneticIndexStore> index;
    std::unique_ptr<TermProposalStore> proposals;
    std::unique_ptr<TermMiner> miner;
    std::unique_ptr<MiningScheduler> scheduler;

    std::shared_ptr<FakeElement> field;
    PastingKeys pastingKeys{keys, pasteboard, field};
    KeySynthesizer *keysInUse = &pastingKeys;  // a real backend under test instead, set before controller()
    QString consentAskedAtEachStartBy;          // set before controller()
    FakeKeyState keyState;
    std::shared_ptr<FakePillDesktop> pillDesktop = std::make_shared<FakePillDesktop>();

    RunningApp frontApp{42, QStringLiteral("org.example.Notes"), QStringLiteral("Notes")};  // tone: other
    RunningApp otherApp{77, QStringLiteral("org.gnome.Nautilus"), QStringLiteral("Files")};

    // The language recogniser the controller asks about a text ("und": it cannot tell).
    std::function<QString(const QString &)> dominantLanguage = [](const QString &) { return QStringLiteral("und"); };

    // What the next engine does.
    Transcript nextTranscript;
    double finishSeconds = 0;
    std::function<void(ScriptedEngine &, int index)> engineScript;
    // Run just before the key goes up.
    std::function<void()> whileHeld;
    bool switchAppDuringFinish = false;
    int enginesMade = 0;
    std::vector<std::shared_ptr<ScriptedEngine>> engines;

    // `runtime` runs the local model instead of the scripted one (which then stays unused).
    explicit DictationRig(LocalModelRuntime *runtime = nullptr)
    {
        settings = std::make_unique<AppSettings>(defaults, SystemLocale{{QStringLiteral("en-US")}, QStringLiteral("en-US")});
        settings->dictationLanguages = {DictationLanguage::english};
        settings->cleanupLevel = CleanupLevel::none;
        settings->soundsEnabled = true;
        container = std::move(ModelContainer::inMemory(storeRecordTypes()).value());
        ModelContext &ctx = container->mainContext();
        history = std::make_unique<HistoryStore>(*settings, ctx);
        dictionary = std::make_unique<DictionaryStore>(ctx);
        recognizer.supported = {QStringLiteral("en-US")};
        recognizer.installed = {QStringLiteral("en-US")};
        models = std::make_unique<ModelManager>(*settings, recognizer);
        plan = std::make_unique<SpeechPlanStore>(*settings, parakeetStatus, kbWhisperStatus, *models);
        spawn([m = models.get()]() -> Task<void> { co_await m->refresh(); });
        clock.runUntilIdle();
        plan->recompute();
        clock.runUntilIdle();
        localCleanup = std::make_unique<LocalModelCleanupService>(runtime ? *runtime : localModel, languages, store.path());
        watcher = std::make_unique<CorrectionWatcher>(accessibility, spelling);
        index = std::make_unique<PhoneticIndexStore>(ctx, defaults);
        proposals = std::make_unique<TermProposalStore>(ctx, *dictionary, *index);
        miner = std::make_unique<TermMiner>(*index, *proposals, *dictionary, *localCleanup, [] { return Glossary::empty(); },
                                            TermMiner::defaultKnownWordTest(spelling));
        scheduler = std::make_unique<MiningScheduler>(*miner, *index);

        field = FakeElement::textField(frontApp.pid, QString());
        accessibility.addApp(frontApp.pid, field);
        workspace.front = frontApp;
        AudioInputSource mic;
        mic.uid = QStringLiteral("sorvin_mic");
        mic.name = QStringLiteral("Microphone");
        mic.inputChannels = 1;
        audioInput.devices = {mic};
        audioInput.defaultDevice = mic;
        audioInput.formats[QString()] = AudioFormat{48000.0, 1};
        nextTranscript.text = QStringLiteral("hello there");
    }

    DictationController &controller()
    {
        if (!m_controller) {
            DictationController::Services services{*settings, *history,  *dictionary, *plan,     *localCleanup,
                                                   *watcher,  *index,    *proposals,  *scheduler,
                                                   std::make_shared<PhoneticSoundKeys>()};
            DictationController::Platform platform{pasteboard, *keysInUse, accessibility, workspace,   output,
                                                   systemModel, sounds,  microphone,    keyState,    pillDesktop,
                                                   [this](const QString &text) { return dominantLanguage(text); },
                                                   QStringLiteral("se.quentor.sorvin"), {}, consentAskedAtEachStartBy};
            m_controller = std::make_unique<DictationController>(
                services, platform,
                [this](TranscriptionBackend, const SpeechPlan &) -> std::shared_ptr<SpeechToTextEngine> {
                    auto e = std::make_shared<ScriptedEngine>();
                    e->transcript = nextTranscript;
                    e->finishSeconds = finishSeconds;
                    if (engineScript)
                        engineScript(*e, enginesMade);
                    ++enginesMade;
                    engines.push_back(e);
                    return e;
                },
                [this] { return std::make_shared<AudioCapture>(audioInput); });
            clock.runUntilIdle();
        }
        return *m_controller;
    }

    // The local model on disk and chosen; `reply` answers every generation.
    void useLocalModel(const QString &reply)
    {
        settings->cleanupBackend = CleanupBackend::localModel;
        ScriptedLocalModelRuntime::writeFiles(localCleanup->modelDirectory(), {QStringLiteral("config.json"), QStringLiteral("tokenizer.json"), QStringLiteral("model.safetensors")});
        localCleanup->refreshIsDownloaded();
        auto model = std::make_shared<ScriptedLocalModel>();
        model->script = [reply](const ScriptedGenerationCall &) { return ScriptedReply{reply}; };
        localModel.nextModel = model;
        languages.answer = QStringLiteral("en");
    }

    // Key down, a hold, key up; the finish has only begun.
    void holdAndRelease(double holdSeconds = 1.0)
    {
        DictationController &c = controller();
        keyState.down.insert(ModifierKey::rightControl);
        c.handleEffect(HotkeyStateMachine::Effect::beginCapture, false);
        clock.advanceSeconds(holdSeconds);
        if (whileHeld)
            whileHeld();
        keyState.down.clear();
        c.handleEffect(HotkeyStateMachine::Effect::commit, false);
    }

    // Key down, a one-second hold, key up, and everything that follows.
    void runPushToTalk(double holdSeconds = 1.0)
    {
        DictationController &c = controller();
        holdAndRelease(holdSeconds);
        if (switchAppDuringFinish)
            workspace.front = otherApp;
        // Model work runs on worker threads in real time and takes no virtual time: let virtual
        // time pass in small steps while none is out, until the dictation has ended.
        spinUntil([&] {
            if (detail::awaitedWorkerJobs() == 0)
                clock.advanceSeconds(0.01);
            return c.phase.get().is(DictationController::Phase::Kind::idle);
        });
        clock.advanceSeconds(12);
        spinUntil([&] { return !localCleanup->isLoading(); });
    }

private:
    std::unique_ptr<DictationController> m_controller;
};

}  // namespace sorvin::test
