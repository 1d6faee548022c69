/*
 * Carries a dictation from the key press to text in the front app, as a chain of coroutines
 * started on the main thread. The phase steers it: idle, recording, cleaning, inserting and back
 * to idle, and a new recording starts only from idle. startRecording() runs the microphone and the
 * engine's preparation side by side; stopRecording() gathers what the rest needs into
 * FinishInputs, and finish() then transcribes, cleans up and delivers. Steps that resume late
 * compare their engine, capture or serial number with the current one before they change shared
 * state. Pill, notices, sounds, history and learning follow from these steps.
 */
#include "pipeline/DictationController.h"

#include "cleanup/LocalModelCleanupService.h"
#include "pipeline/PasteboardSnapshot.h"
#include "platform/Accessibility.h"
#include "platform/KeyEventTap.h"
#include "platform/Log.h"
#include "platform/SoundPlayer.h"
#include "platform/SystemLanguageModel.h"
#include "platform/Workspace.h"
#include "speech/AudioCapture.h"
#include "speech/SpeechError.h"
#include "speech/SpeechPlanStore.h"
#include "speech/TranscriptFilter.h"
#include "stores/CorrectionWatcher.h"
#include "stores/DictationRecord.h"
#include "stores/DictionaryStore.h"
#include "stores/HistoryStore.h"
#include "stores/MiningScheduler.h"
#include "stores/ModelContext.h"
#include "stores/NGramIndex.h"
#include "stores/PhoneticIndexStore.h"
#include "stores/TermProposalStore.h"
#include "stores/WholeWord.h"

#include <QLocale>

#include <algorithm>
#include <mutex>

namespace sorvin {
namespace {

const Logger kCleanupLog("cleanup");
const Logger kCaptureLog("capture");
const Logger kDeliveryLog("delivery");
const Logger kSpeechLog("speech");

// The pill has room for little, so it points to the menu, where lastFailureNotice gives the full
// reason.
const QString kDictationFailedPill = QStringLiteral("Dictation failed — see menu");

using PhaseKind = DictationController::Phase::Kind;

bool isRecording(const DictationController::Phase &p) { return p.is(PhaseKind::recording); }

}  // namespace

// What was recorded, in the engine's format, for the plan's next engine should the first fail.
struct DictationController::KeptAudio {
    // Guards the buffers, which the audio thread appends to while the finish steps may look at
    // them from elsewhere.
    std::mutex lock;
    AudioFormat format;
    std::vector<AudioBuffer> buffers;
};

// m_self holds a shared pointer to this controller's address, and weakSelf() hands out weak ones:
// callbacks lock theirs and do nothing if that fails.
DictationController::DictationController(Services services, Platform platform, EngineFactory makeEngine,
                                         CaptureFactory makeCapture)
    : m_services(services), m_platform(std::move(platform)), m_makeEngine(std::move(makeEngine)),
      m_makeCapture(std::move(makeCapture)), m_self(std::make_shared<DictationController *>(this))
{
    m_cleanupEngine = std::make_unique<CleanupEngine>(m_platform.systemLanguageModel);
    m_inserter = std::make_unique<TextInserter>(m_platform.pasteboard, m_platform.keys, m_platform.accessibility,
                                                m_platform.workspace);
    // The inserter must know Sorvin's own app, because the front app may be Sorvin itself, as on
    // the try-it page.
    m_inserter->setOwnApp(m_platform.ownAppId, m_platform.ownFocusTakesText);
    // This callback holds a plain this and no weak pointer, which is why the destructor has to
    // clear it.
    m_platform.keys.onConsentAsked = [this](bool asking) { showConsentWait(asking); };
    m_outputMuter = std::make_unique<SystemOutputMuter>(m_platform.outputAudio, m_services.settings.defaults());
    m_pill = std::make_unique<FlowPillPanel>(m_platform.pillDesktop);

    auto weak = weakSelf();
    // Wraps a member function as a pill callback that does nothing once the weak pointer can no
    // longer be locked.
    auto call = [weak](void (DictationController::*method)()) {
        return [weak, method] {
            if (auto self = weak.lock())
                ((*self)->*method)();
        };
    };
    PillModel &model = m_pill->model();
    // The stop button does not stop the recording itself: the request goes out through
    // onStopRequested, so that whoever follows the key hears of it too.
    model.onStop = [weak] {
        if (auto self = weak.lock(); self && (*self)->onStopRequested)
            (*self)->onStopRequested();
    };
    model.onUndoLearn = call(&DictationController::undoLastLearned);
    model.onCopy = call(&DictationController::copyPendingText);
    model.onAcceptSuggestion = call(&DictationController::acceptSuggestion);
    model.onDismissSuggestion = call(&DictationController::dismissSuggestion);

    AppSettings &settings = m_services.settings;
    // Switching term mining on seeds the phonetic index from the history. Doing so again later
    // costs little, since seedPhoneticIndex() returns at once when its seeded flag is set.
    m_cancellables += settings.termMiningEnabled.subscribeDistinct([weak](const bool &on) {
        if (!on)
            return;
        spawn([weak]() -> Task<void> {
            if (auto self = weak.lock())
                co_await (*self)->seedPhoneticIndex();
        });
    });
    // A local model that arrives (downloaded in the first run or in Settings) answers the notice
    // that it is missing at once, not at the next dictation.
    m_cancellables += m_services.localModelCleanup.isDownloaded.subscribeDistinct([weak](const bool &downloaded) {
        auto self = weak.lock();
        if (!downloaded || !self || !(*self)->cleanupUnavailableNotice.get())
            return;
        // The notice stays if the user has chosen another back end meanwhile, because the local
        // model's arrival does not help that one.
        if ((*self)->m_services.settings.cleanupBackend.get() != CleanupBackend::localModel)
            return;
        (*self)->cleanupUnavailableNotice = std::nullopt;
        (*self)->m_didWarnCleanupUnavailable = false;
    });
    // The watcher reports pairs long after the paste, so handleLearnedPairs() checks phase and
    // setting again when they arrive.
    m_services.correctionWatcher.onLearned = [weak](const std::vector<LearnedPair> &pairs) {
        if (auto self = weak.lock())
            (*self)->handleLearnedPairs(pairs);
    };
    spawn([weak]() -> Task<void> {
        if (auto self = weak.lock())
            (*self)->prewarmCleanup((*self)->currentDictationContext());
        co_return;
    });
    // Shared by the three settings that decide whether and how the clean-up runs. It acts only
    // while idle: a recording warms the clean-up for its own context, which is fixed at the key
    // press.
    auto prewarmWhenIdle = [weak](const auto &) {
        // Settings announce before they store: look once the new value is in place.
        MainQueue::post([weak] {
            if (auto self = weak.lock(); self && (*self)->phase.get().is(PhaseKind::idle))
                (*self)->prewarmCleanup((*self)->currentDictationContext());
        });
    };
    m_cancellables += settings.cleanupLevel.onChange(prewarmWhenIdle);
    m_cancellables += settings.cleanupLevelOverrides.onChange(prewarmWhenIdle);
    m_cancellables += settings.outputLanguageOverrides.onChange(prewarmWhenIdle);
    // Turning learning off also ends a watch that is already running, so nothing more is learned
    // from the last paste.
    m_cancellables += settings.autoLearnEnabled.onChange([weak](const bool &on) {
        if (auto self = weak.lock(); self && !on)
            (*self)->m_services.correctionWatcher.stop();
    });
    // Another app in front can mean another tone, level or language, so the clean-up is warmed for
    // it. Sorvin's own windows are left out, as they are seldom where a dictation is headed. The
    // id is copied into the task, which then does not depend on the callback's reference.
    m_cancellables += m_platform.workspace.observeActivation([weak](const RunningApp &app) {
        spawn([weak, appId = app.appId]() -> Task<void> {
            auto self = weak.lock();
            if (!self)
                co_return;
            DictationController &c = **self;
            if (c.phase.get().is(PhaseKind::idle) && appId != c.m_platform.ownAppId)
                c.prewarmCleanup(c.currentDictationContext());
        });
    });
}

DictationController::~DictationController()
{
    // Both tasks wait on timers and are cancelled here; the consent callback is cleared because it
    // holds a plain pointer to this controller.
    m_startFeedbackTask.cancel();
    m_secureInputWatch.cancel();
    m_platform.keys.onConsentAsked = nullptr;
}

// ---- Commands -------------------------------------------------------------------------------

void DictationController::handleEffect(HotkeyStateMachine::Effect effect, bool handsFree)
{
    SORVIN_MAIN_THREAD_ONLY();
    using E = HotkeyStateMachine::Effect;
    // Read once before the switch, so each case judges the phase as it was when the effect
    // arrived.
    const bool recording = isRecording(phase.get());
    switch (effect) {
    case E::beginCapture:
        startRecording(handsFree);
        return;
    case E::commit:
        // A commit or a cancel can arrive after the recording has already ended by itself, for
        // instance through a failure. onCaptureRefused then tells the key's side that no capture
        // is running.
        if (recording)
            stopRecording();
        else if (onCaptureRefused)
            onCaptureRefused();
        return;
    case E::cancel:
        if (recording)
            cancelRecording();
        else if (onCaptureRefused)
            onCaptureRefused();
        return;
    case E::none:
        // No effect but the hands-free flag set means that a running recording turned hands-free.
        // The phase is set first because promoteToHandsFree() reads its flag from there.
        if (recording && handsFree) {
            phase = Phase::recording(true);
            m_pill->model().handsFree = true;
            promoteToHandsFree();
        }
        return;
    }
}

void DictationController::startRecording(bool handsFree)
{
    SORVIN_MAIN_THREAD_ONLY();
    // Every refusal ends with this call, so the key's side does not go on believing that a capture
    // runs.
    auto refuse = [this] {
        if (onCaptureRefused)
            onCaptureRefused();
    };
    // The checks run from cheap and general to specific, and nothing is changed before the last
    // one passes: a refused press leaves the serial, the pending copy text and the pending
    // suggestion as they were.
    if (isPaused.get()) {
        showRefusal(pausedNotice());
        return refuse();
    }
    if (phase.get().is(PhaseKind::inserting)) {
        // The paste is out and not yet seen read: the next dictation waits for it (at most the
        // restore delay), and the user is told at once rather than losing the press.
        showRefusal(stillPastingNotice());
        return refuse();
    }
    // Recording and cleaning are refused without a pill message, since the pill is showing the
    // progress of that very dictation.
    if (!phase.get().is(PhaseKind::idle))
        return refuse();
    // No refusal for a denied microphone: a desktop session has no per-app microphone permission
    // (its access is always authorised), and a missing microphone fails the capture instead.
    if (m_platform.accessibility.isSecureInputEnabled()) {
        showSecureInputBlocked(true);
        return refuse();
    }
    // The plan is copied, so the engine, the pill's language and the fallback all come from one
    // state of it, even if the store changes.
    const SpeechPlan plan = m_services.speechPlan.plan.get();
    if (!plan.backend) {
        lastFailureNotice = notReadyMessage(plan.problem, [this](const SpeechLocale &l) { return installHint(l); });
        showRefusal(*lastFailureNotice.get());
        return refuse();
    }

    // A paste may still be waiting to restore the clipboard when this dictation begins. The new
    // number tells its deliver() that the pill and the phase now belong to someone else.
    ++m_dictationSerial;
    // What the last dictation left open ends here: the watch for corrections, the notice, the text
    // waiting to be copied, the suggestion and any mining pass.
    m_services.correctionWatcher.stop();
    lastFailureNotice = std::nullopt;
    m_pendingCopyText.reset();
    m_pendingSuggestion.reset();
    m_services.miningScheduler.abortForActivity();

    phase = Phase::recording(handsFree);
    // The context is fixed at the key press, and the clean-up uses it even if another app comes to
    // the front while the user speaks.
    m_recordingContext = currentDictationContext();

    PillModel &model = m_pill->model();
    // The arrow label appears only when a translation can run, which takes the local model;
    // without it the pill shows the language of the plan.
    model.languageCode = localModelActive() && m_recordingContext->outputLanguage == OutputLanguage::english
                             ? QStringLiteral("→EN")
                             : plan.pillLanguageCode;
    model.startedAt = Clock::current().wallNow();
    m_pill->showStarting();

    // A held key gets its feedback a little later, so that a brief tap makes no sound. A
    // hands-free start is already deliberate and gets it at once.
    if (!handsFree) {
        m_startFeedbackTask = spawn([weak = weakSelf()]() -> Task<void> {
            if (auto self = weak.lock())
                co_await (*self)->runStartFeedback();
        });
    } else {
        giveStartFeedback(true);
    }

    // One watch at a time: an earlier one is cancelled before its handle is replaced.
    m_secureInputWatch.cancel();
    m_secureInputWatch = spawn([weak = weakSelf()]() -> Task<void> {
        if (auto self = weak.lock())
            co_await (*self)->watchSecureInput();
    });

    // The backend is remembered beside the engine, because failure messages and the history record
    // need to name it.
    m_engineBackend = *plan.backend;
    m_engine = m_makeEngine(*plan.backend, plan);
    m_audio = m_makeCapture();
    const QString locale = m_services.settings.activeLocaleIdentifier.get();
    m_fallbackPlan.reset();
    m_keptAudio.reset();
    // Audio is kept only when the plan has another engine to try. Without one m_keptAudio stays
    // null, and the audio thread has no copies to make.
    if (SpeechPlan fallback = m_services.speechPlan.fallbackFor(*plan.backend); fallback.backend) {
        m_fallbackPlan = std::move(fallback);
        m_keptAudio = std::make_shared<KeptAudio>();
    }

    auto capture = m_audio;
    // The microphone is started without waiting for the engine; runPreparation() joins the two
    // through this task's result.
    m_audioStartTask = spawn([weak = weakSelf(), capture]() -> Task<bool> {
        auto self = weak.lock();
        if (!self)
            co_return false;
        co_return co_await (*self)->runCapture(capture);
    });
    prewarmCleanup(*m_recordingContext);
    // Must come after m_engine is set, since it registers its observer on that engine.
    watchSettledWords(*m_recordingContext);
    // The engine, the capture and the kept audio are passed by value, so the preparation works on
    // this dictation's objects even after the members have been replaced. The locale is read once
    // for the same reason.
    m_prepareTask = spawn([weak = weakSelf(), engine = m_engine, capture, audioStart = m_audioStartTask, locale,
                           kept = m_keptAudio]() -> Task<bool> {
        auto self = weak.lock();
        if (!self)
            co_return false;
        co_return co_await (*self)->runPreparation(engine, capture, audioStart, locale, kept);
    });
}

Task<bool> DictationController::runCapture(std::shared_ptr<AudioCapture> capture)
{
    auto weak = weakSelf();
    // The chosen microphone is read once at the start; changing the setting affects the next
    // dictation.
    const auto uid = m_services.settings.preferredInputUID.get();
    try {
        auto onLevel = [weak](float level) {
            // The audio thread: only hand the value over.
            MainQueue::post([weak, level] {
                if (auto self = weak.lock())
                    (*self)->m_pill->model().pushLevel(level);
            });
        };
        // A capture that ends after it has been replaced or released is ignored: only the one in
        // m_audio may end the current recording.
        auto onEnd = [weak, capture] {
            if (auto self = weak.lock(); self && (*self)->m_audio == capture)
                (*self)->captureEnded();
        };
        co_await capture->start(uid, std::move(onLevel), std::move(onEnd));
    } catch (const CancellationError &) {
        // A cancelled start is no failure: whoever cancelled it has already dealt with the pill
        // and the phase.
        co_return false;
    } catch (...) {
        auto self = weak.lock();
        // A failure of a capture that is no longer this dictation's must not fail the current one.
        if (self && (*self)->m_audio == capture)
            (*self)->failDictation(std::current_exception());
        co_return false;
    }
    co_return true;
}

// Gives true only when the engine is prepared, the microphone runs and the engine's handler is
// attached to it. Every other way out gives false, and takeTranscript() then cancels the engine
// and does not ask it for a result.
Task<bool> DictationController::runPreparation(std::shared_ptr<SpeechToTextEngine> engine,
                                               std::shared_ptr<AudioCapture> capture, TaskHandle<bool> audioStart,
                                               QString locale, std::shared_ptr<KeptAudio> kept)
{
    auto weak = weakSelf();
    try {
        co_await engine->prepare(locale);
    } catch (const CancellationError &) {
        // Cancelling is silent here as in runCapture(), with no failure shown.
        co_return false;
    } catch (...) {
        auto self = weak.lock();
        // Only the engine of the dictation that is running may fail it.
        if (self && (*self)->m_engine == engine)
            (*self)->failDictation(std::current_exception());
        co_return false;
    }
    // The user may have cancelled while the model was loading; m_engine is then null or belongs to
    // the next dictation, and this preparation ends without touching anything.
    auto self = weak.lock();
    if (!self || (*self)->m_engine != engine)
        co_return false;
    // If the microphone failed, runCapture() has already reported it, so a false result needs no
    // second message.
    const bool captured = co_await audioStart;
    self = weak.lock();
    if (!captured || !self || (*self)->m_engine != engine)
        co_return false;
    const auto format = engine->audioFormat();
    // The handler is asked for only when there is a format; lacking either of them, the engine
    // cannot be fed and the dictation fails.
    auto handler = format ? engine->makeBufferHandler() : SpeechToTextEngine::BufferHandler{};
    if (!format || !handler) {
        (*self)->failDictation(std::make_exception_ptr(SpeechError(
            SpeechError::Kind::noAudioFormat, QStringLiteral("The speech engine offers no audio format."),
            SpeechError::Origin::systemEngine)));
        co_return false;
    }
    if (kept) {
        // Written without the lock, because the handler that shares this object is attached only
        // further down and the audio thread does not know it yet.
        kept->format = *format;
        // On the audio thread: the copy for the next engine is all that is added.
        handler = [inner = std::move(handler), kept](const AudioBuffer &buffer) {
            // The running engine gets the buffer first, before any wait for the lock.
            inner(buffer);
            const std::lock_guard guard(kept->lock);
            kept->buffers.push_back(buffer);
        };
    }
    // Attaching comes last: from here on the audio thread may call the handler at any moment.
    capture->attach(*format, std::move(handler));
    co_return true;
}

Task<Transcript> DictationController::transcribe(std::shared_ptr<SpeechToTextEngine> engine, TranscriptionBackend backend)
{
    // A thrown error becomes a transcript that carries its notice as the failure, so callers have
    // a single field to test, whether the engine threw or reported the failure itself.
    std::exception_ptr thrown;
    Transcript transcript;
    try {
        transcript = co_await engine->finish();
    } catch (...) {
        thrown = std::current_exception();
    }
    if (thrown)
        transcript = Transcript::failed(failureTexts(thrown, backend).notice);
    // Whichever engine heard it, nothing unprintable goes on; a transcript of nothing else fails
    // like a recognition that failed, so the fallback engine gets its turn.
    co_return TranscriptFilter::filtered(std::move(transcript));
}

Task<Transcript> DictationController::transcribeAgain(SpeechPlan plan, std::shared_ptr<KeptAudio> audio, QString locale)
{
    // The plan must have a backend; startRecording() keeps a fallback plan only if it has one.
    const TranscriptionBackend backend = *plan.backend;
    std::shared_ptr<SpeechToTextEngine> engine = m_makeEngine(backend, plan);
    if (!engine)
        co_return Transcript::empty();
    std::vector<AudioBuffer> buffers;
    AudioFormat format;
    {
        // Copied under the lock and fed after it is released, so a long transcription never holds
        // up a thread that wants to append.
        const std::lock_guard guard(audio->lock);
        buffers = audio->buffers;
        format = audio->format;
    }
    std::exception_ptr failure;
    try {
        co_await engine->prepare(locale);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return Transcript::failed(failureTexts(failure, backend).notice);
    const auto wanted = engine->audioFormat();
    // The kept buffers are in the first engine's format and nothing here converts them, so the
    // next engine must want exactly that format. Any other leaves the handler empty and ends in a
    // failed transcript.
    auto handler = wanted && *wanted == format ? engine->makeBufferHandler() : SpeechToTextEngine::BufferHandler{};
    if (!handler) {
        co_await engine->cancel();
        co_return Transcript::failed(QStringLiteral("The next speech engine takes another audio format."));
    }
    // The whole recording is fed in its order at one go, not at the pace of speech, and
    // transcribe() then asks for the result.
    for (const AudioBuffer &buffer : buffers)
        handler(buffer);
    co_return co_await transcribe(engine, backend);
}

Task<void> DictationController::runStartFeedback()
{
    auto weak = weakSelf();
    // A quarter of a second must pass before the start sound. A tap that is released sooner has
    // its wait cancelled and stays silent.
    if (!co_await sleepFor(seconds(0.25)) || isTaskCancelled())
        co_return;
    auto self = weak.lock();
    if (!self)
        co_return;
    if (!isRecording(phase.get())) {
        // The handle is emptied to say that no feedback is owed any more; promoteToHandsFree() and
        // stopRecording() both read it that way.
        m_startFeedbackTask = {};
        co_return;
    }
    // The key is up but the recording goes on, as between the two taps of a double-tap. The handle
    // is left set on purpose: it marks the feedback as still owed.
    if (!phase.get().handsFree && !isDictationKeyHeld())
        co_return;  // no feedback yet; a promotion or the stop gives it
    // Emptied before the feedback is given, so that neither a promotion nor the stop treats it as
    // still outstanding.
    m_startFeedbackTask = {};
    giveStartFeedback(phase.get().handsFree);
}

void DictationController::giveStartFeedback(bool handsFree)
{
    m_pill->showRecording(handsFree);
    // The sound is started before the output is muted; muting first would silence the cue itself.
    playSound(QStringLiteral("Pop"), 1.0);
    if (m_services.settings.muteOutputWhileDictating.get())
        m_outputMuter->mute();
}

bool DictationController::isDictationKeyHeld() const
{
    // A desktop shortcut may stand in for the key and never show in the key state, so the
    // trigger's own answer counts as well.
    return sorvin::isDictationKeyHeld(m_platform.keyState, m_services.settings.dictationKey.get()) ||
           (isTriggerHeld && isTriggerHeld());
}

void DictationController::promoteToHandsFree()
{
    SORVIN_MAIN_THREAD_ONLY();
    // An empty handle means that the user already got the feedback while holding the key, and the
    // sound must not play twice.
    if (!m_startFeedbackTask)
        return;
    m_startFeedbackTask.cancel();
    m_startFeedbackTask = {};
    if (isRecording(phase.get()))
        giveStartFeedback(phase.get().handsFree);
}

void DictationController::stopRecording()
{
    SORVIN_MAIN_THREAD_ONLY();
    // Makes a second stop harmless: captureEnded() calls this after onStopRequested, which may
    // have stopped the recording already.
    if (!isRecording(phase.get()))
        return;
    m_secureInputWatch.cancel();
    m_secureInputWatch = {};
    // The output comes back before the stop sound further down, which would otherwise play into a
    // muted output.
    m_outputMuter->restore();
    phase = Phase::cleaning();

    const DictationContext context = m_recordingContext ? *m_recordingContext : currentDictationContext();
    // A translation needs the clean-up pass even at level none, but only the local model
    // translates.
    const bool cleanupWanted = context.cleanupLevel != CleanupLevel::none ||
                               (localModelActive() && context.outputLanguage == OutputLanguage::english);
    const bool backendCanRun = localModelActive() || m_platform.systemLanguageModel.availability().available;
    // The pill says "cleaning" only if a pass is both wanted and possible; otherwise it says that
    // it transcribes.
    const PillState state = cleanupWanted && backendCanRun ? PillState::cleaning() : PillState::transcribing();
    // With the start feedback still owed, the pill never reached its recording look, so the state
    // is shown afresh; otherwise the visible pill just changes its state.
    if (m_startFeedbackTask) {
        m_startFeedbackTask.cancel();
        m_startFeedbackTask = {};
        m_pill->show(state, false);
    } else {
        m_pill->update(state);
    }
    playSound(QStringLiteral("Morse"), 0.5);

    FinishInputs inputs;
    // The clean-up budget and the transcription time both count from this moment.
    inputs.stopInstant = Clock::current().now();
    inputs.engineKind = m_engineBackend.value_or(TranscriptionBackend::systemEngine);
    // The target is the app in front at key-up, while the context dates from the key press.
    // deliver() compares this process id with the app in front when the text is ready.
    if (auto front = m_platform.workspace.frontmostApplication()) {
        inputs.frontPID = front->pid;
        inputs.frontBundleId = front->appId;
        const ToneCategory tone = toneForApp(front->appId, m_services.settings.toneOverrides.get());
        // These are the tones of apps with prose fields; code, terminal and other apps are left
        // alone. The request goes out now so that it has the transcription time to take effect
        // before the paste.
        if (tone == ToneCategory::messaging || tone == ToneCategory::email || tone == ToneCategory::document ||
            tone == ToneCategory::aiAssistant) {
            enableManualAccessibility(m_platform.accessibility, front->pid);  // detaches its own worker job
        }
    } else {
        // Noted expressly, because having no app at both moments counts as unchanged for the
        // delivery.
        inputs.noFrontApp = true;
    }
    // Moved out of the members, so the finish steps own these values and nothing of this dictation
    // is left for the next one to find.
    inputs.context = std::exchange(m_recordingContext, std::nullopt);
    inputs.serial = m_dictationSerial;
    inputs.fallbackPlan = std::exchange(m_fallbackPlan, std::nullopt);
    inputs.keptAudio = std::exchange(m_keptAudio, nullptr);
    inputs.locale = m_services.settings.activeLocaleIdentifier.get();
    m_finishTask = spawn([weak = weakSelf(), inputs]() -> Task<void> {
        if (auto self = weak.lock())
            co_await (*self)->finish(inputs);
    });
}

// The part that cancelling and failing have in common. It leaves the engine, the capture and the
// preparation to its callers, which end them differently, and it does not set the phase.
void DictationController::tearDownRecording()
{
    m_startFeedbackTask.cancel();
    m_startFeedbackTask = {};
    m_secureInputWatch.cancel();
    m_secureInputWatch = {};
    m_recordingContext.reset();
    m_fallbackPlan.reset();
    m_keptAudio.reset();
    m_audioStartTask.cancel();
    m_audioStartTask = {};
    m_outputMuter->restore();
    // The context of the ended recording is gone, so the clean-up is warmed for the app now in
    // front, and mining may resume with no new observations.
    prewarmCleanup(currentDictationContext());
    m_services.miningScheduler.scheduleIdlePass(0);
}

void DictationController::abandonRecording()
{
    tearDownRecording();
    // The members are emptied before anything is awaited: from then on the identity checks in
    // runCapture() and runPreparation() see that their objects are no longer current, and a new
    // dictation can fill the members at once.
    auto engine = std::exchange(m_engine, nullptr);
    auto audio = std::exchange(m_audio, nullptr);
    auto prepare = std::exchange(m_prepareTask, {});
    m_engineBackend.reset();
    // The preparation is not cancelled: it ends by itself, seeing that its engine is no longer ours.
    spawn([engine, audio, prepare]() -> Task<void> {
        // The preparation may still be using the engine and the capture, so both are ended only
        // after it has finished.
        if (prepare)
            co_await prepare;
        if (audio)
            audio->stop();
        if (engine)
            co_await engine->cancel();
    });
}

void DictationController::captureEnded()
{
    SORVIN_MAIN_THREAD_ONLY();
    // The microphone can also end after a normal stop, and then there is nothing left to report.
    if (!isRecording(phase.get()))
        return;
    kCaptureLog.error("the microphone stopped during a recording; ending it with what was heard");
    // Set before the stop, because what was heard so far still goes through the finish steps and
    // is delivered; the notice explains why the text is short.
    lastFailureNotice = QStringLiteral("The recording ended early: the microphone went away.");
    // Ended as the pill's stop button ends it, so the key monitor is done with it too.
    if (onStopRequested)
        onStopRequested();
    stopRecording();
}

void DictationController::cancelRecording()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!isRecording(phase.get()))
        return;
    // The phase goes to idle first, so callbacks that still arrive find no recording to act on.
    phase = Phase::idle();
    m_pill->hide();
    abandonRecording();
}

void DictationController::failDictation(std::exception_ptr error)
{
    SORVIN_MAIN_THREAD_ONLY();
    const AppSettings &settings = m_services.settings;
    std::optional<QString> microphone;
    // The device's name is looked up while m_audio still exists, as the message about an
    // unavailable microphone names it.
    if (m_audio) {
        if (auto device = m_audio->device(settings.preferredInputUID.get()))
            microphone = device->name;
    }
    // The texts are made before the tear-down, since they depend on m_engineBackend, which is
    // reset below.
    const FailureTexts texts = failureTexts(error, m_engineBackend,
                                            installHint(SpeechLocale(settings.activeLocaleIdentifier.get())), microphone);
    lastFailureNotice = texts.notice;
    kCaptureLog.error("dictation failed: %s", qUtf8Printable(texts.notice));
    tearDownRecording();
    if (m_audio)
        m_audio->stop();
    m_audio.reset();
    // The engine is taken out of its member first and cancelled in a task of its own, because this
    // function cannot wait for it.
    auto engine = std::exchange(m_engine, nullptr);
    m_engineBackend.reset();
    m_prepareTask.cancel();
    m_prepareTask = {};
    if (engine)
        spawn([engine]() -> Task<void> { co_await engine->cancel(); });
    phase = Phase::idle();
    // A message that tells the user what to do is shown as a refusal, which has its own display
    // time; other failures use the short failure pill.
    if (texts.pillNamesNextStep)
        showRefusal(texts.pillMessage);
    else
        showFailure(texts.pillMessage);
    if (onCaptureRefused)
        onCaptureRefused();
}

void DictationController::setAccessibilityRevoked(bool revoked)
{
    SORVIN_MAIN_THREAD_ONLY();
    std::optional<QString> value;
    if (revoked)
        value = accessibilityRevokedNotice();
    // Assigned only on a change, so repeated reports of the same state write nothing. This notice
    // is shared with setKeyTapFailed(), so a call with false also clears a message set there.
    if (accessibilityNotice.get() != value)
        accessibilityNotice = value;
}

void DictationController::setKeyTapFailed(const QString &reason)
{
    SORVIN_MAIN_THREAD_ONLY();
    // Only the first letter is changed, and only before a small letter; the size test comes first,
    // so an empty or one-letter reason is not read past its end.
    QString why = reason;
    // "The X server has …" reads on after the dash; "XInput …" keeps its capitals.
    if (why.size() > 1 && why[0].isUpper() && why[1].isLower())
        why[0] = why[0].toLower();
    const std::optional<QString> value = QStringLiteral("Dictation is off — ") + why;
    if (accessibilityNotice.get() != value)
        accessibilityNotice = value;
}

// ---- Supporting operations --------------------------------------------------------------------

DictationContext DictationController::currentDictationContext() const
{
    // Built afresh on each call from the settings and the front app as they are now; a running
    // dictation uses its stored context instead.
    const AppSettings &s = m_services.settings;
    return makeDictationContext(m_platform.workspace, s.toneOverrides.get(), s.cleanupLevel.get(),
                                s.cleanupLevelOverrides.get(), s.outputLanguageOverrides.get());
}

bool DictationController::localModelActive() const
{
    // Choosing the local model is not enough: until it is downloaded, callers take the path of the
    // system's language model.
    return m_services.settings.cleanupBackend.get() == CleanupBackend::localModel &&
           m_services.localModelCleanup.isDownloaded.get();
}

void DictationController::prewarmCleanup(const DictationContext &context)
{
    const bool local = localModelActive();
    // Nothing is warmed when no pass will run: level none needs one only for a translation, and
    // that only with the local model.
    if (context.cleanupLevel == CleanupLevel::none && !(local && context.outputLanguage == OutputLanguage::english))
        return;
    if (local) {
        m_services.localModelCleanup.preload();
        return;
    }
    // Warmed without a transcript and without translation, because the words are not known yet and
    // this back end does not translate.
    if (m_platform.systemLanguageModel.availability().available)
        m_cleanupEngine->prewarm(makePromptBuilder(context, nullptr, false));
}

void DictationController::watchSettledWords(const DictationContext &context)
{
    const bool cleanupWanted = context.cleanupLevel != CleanupLevel::none || context.outputLanguage == OutputLanguage::english;
    // Only the local model can fill its prompt ahead, so without it, or with no pass to come, the
    // engine is not asked to report settled words.
    if (!m_engine || !cleanupWanted || !localModelActive())
        return;
    // The local clean-up's prompt fills while the user speaks, from the words that stay.
    m_engine->observeSettledText([weak = weakSelf(), context](const Transcript &settled) {
        auto self = weak.lock();
        if (!self)
            return;
        // Its timed words put the pause marks where the final transcript will likely have them.
        const Transcript pasteable = TranscriptFilter::pasteablePart(settled);
        (*self)->m_services.localModelCleanup.prefillAhead(pasteable.text,
                                                           (*self)->makePromptBuilder(context, &pasteable, true));
    });
}

PromptBuilder DictationController::makePromptBuilder(const DictationContext &context, const Transcript *transcript,
                                                      bool allowTranslation) const
{
    PromptBuilder b;
    b.tone = context.tone;
    // Translating to English rewrites the text in any case, so a level of none is raised to low.
    // When translation is not allowed, the level stands as set and the text keeps its language.
    if (allowTranslation && context.outputLanguage == OutputLanguage::english) {
        b.outputLanguage = OutputLanguage::english;
        b.level = context.cleanupLevel == CleanupLevel::none ? CleanupLevel::low : context.cleanupLevel;
    } else {
        b.outputLanguage = OutputLanguage::asSpoken;
        b.level = context.cleanupLevel;
    }
    b.dictionaryEntries = m_services.dictionaryStore.entryTexts();
    const SpeechPlan &plan = m_services.speechPlan.plan.get();
    if (plan.systemEngineLocale)
        b.localeIdentifier = plan.systemEngineLocale->bcp47();
    // Before there is a transcript, as in a prewarm, the builder goes without a language hint from
    // the speech and without timed words.
    if (transcript) {
        b.languageHint = transcriptLanguageName(*transcript);
        b.timedWords = transcript->words;
    }
    // English alone on Parakeet: the speech is English, whatever a detector makes of a few words.
    if (!plan.systemEngineLocale && plan.primaryLanguage == DictationLanguage::english &&
        std::ranges::all_of(m_services.settings.dictationLanguages.get(),
                            [](DictationLanguage l) { return l == DictationLanguage::english; }))
        b.languageHint = QStringLiteral("English");
    b.pauseMarkers = m_services.settings.structureFromPauses.get();
    b.soundKeys = m_services.soundKeys;
    return b;
}

std::optional<QString> DictationController::transcriptLanguageCode(const Transcript &transcript) const
{
    // The engine's own word on the language comes first; a detector is asked only if the engine
    // named none.
    if (transcript.languageCode)
        return transcript.languageCode;
    if (!m_platform.dominantLanguage)
        return std::nullopt;
    const QString code = m_platform.dominantLanguage(transcript.text);
    // "und" is the standard code for an undetermined language, and it counts as no answer, like an
    // empty string.
    if (code.isEmpty() || code == u"und")
        return std::nullopt;
    return code;
}

std::optional<QString> DictationController::transcriptLanguageName(const Transcript &transcript) const
{
    const auto code = transcriptLanguageCode(transcript);
    if (!code)
        return std::nullopt;
    const QString language = SystemLocale::languageCode(*code);
    if (language.isEmpty())
        return std::nullopt;
    // QLocale falls back to the C locale for a code it does not know, so that result means there
    // is no name. The code "sv" gives "Swedish".
    const QLocale locale(language);
    if (locale.language() == QLocale::C)
        return std::nullopt;
    return QLocale::languageToString(locale.language());
}

PhoneticLanguage DictationController::phoneticLanguage(const Transcript &transcript) const
{
    // The order is the transcript's language, then the first of the user's dictation languages,
    // then English. A code that maps to no phonetic language, say one for French if none is
    // defined, falls through to the settings.
    if (auto code = transcriptLanguageCode(transcript)) {
        if (auto lang = phoneticLanguageFromLocaleIdentifier(code))
            return *lang;
    }
    const auto &languages = m_services.settings.dictationLanguages.get();
    if (!languages.empty())
        return languages.front() == DictationLanguage::english ? PhoneticLanguage::english : PhoneticLanguage::swedish;
    return PhoneticLanguage::english;
}

void DictationController::playSound(const QString &name, double volume)
{
    if (m_services.settings.soundsEnabled.get())
        m_platform.sounds.play(name, volume);
}

std::optional<QString> DictationController::installHint(const SpeechLocale &locale) const
{
    return m_services.speechPlan.modelManager().modelInstallHint(locale);
}

QString DictationController::notReadyMessage(const std::optional<SpeechPlan::Problem> &problem,
                                             const InstallHint &howToInstall)
{
    if (!problem)
        return QStringLiteral("Dictation is not set up — open Settings → Languages.");
    switch (problem->kind()) {
    case SpeechPlan::Problem::Kind::noLanguages:
        return QStringLiteral("No dictation language selected — choose one in Settings → Languages.");
    case SpeechPlan::Problem::Kind::swedishModelCannotHearEnglish:
        return QStringLiteral("KB-Whisper small only understands Swedish, so Sorvin needs Parakeet to tell your "
                              "languages apart. Install it in Settings → Languages.");
    case SpeechPlan::Problem::Kind::needsDownload: {
        QStringList names;
        // The system engine's model comes from a package, not from the Languages pane's button.
        std::optional<QString> install;
        // Names are gathered for every missing model, while the hint is asked for only until one
        // system engine model has given it.
        for (const SpeechAsset &asset : problem->assets()) {
            names << asset.displayName();
            if (asset.kind() == SpeechAsset::Kind::systemEngine && howToInstall && !install)
                install = howToInstall(asset.locale());
        }
        // Joins the names as a list: one gives "A is", two give "A and B are", three give "A, B
        // and C are". For three, mid(0, 2) takes the first two and the last is added after "and".
        QString phrase;
        if (names.isEmpty())
            phrase = QStringLiteral("No model is");
        else if (names.size() == 1)
            phrase = names.front() + QStringLiteral(" is");
        else
            phrase = QStringList(names.mid(0, names.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
                     names.back() + QStringLiteral(" are");
        // An install hint replaces the advice to download in Settings for the whole sentence, even
        // when other models are named beside it.
        if (install)
            return phrase + QStringLiteral(" not installed yet — ") + *install + QLatin1Char('.');
        return phrase + QStringLiteral(" not installed yet — ") + QStringLiteral("download in Settings → Languages.");
    }
    }
    return QStringLiteral("Dictation is not set up — open Settings → Languages.");
}

DictationController::FailureTexts DictationController::failureTexts(std::exception_ptr error,
                                                                     std::optional<TranscriptionBackend> engineBackend,
                                                                     const std::optional<QString> &howToInstall,
                                                                     const std::optional<QString> &microphone)
{
    // The error is thrown again so that the catch clauses can sort it by type, SpeechError before
    // the general std::exception. A null error throws nothing and reaches the last line, "unknown
    // error".
    const QString missing = QStringLiteral("Speech model missing — see menu");
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const SpeechError &e) {
        switch (e.kind()) {
        case SpeechError::Kind::localeNotInstalled:
            if (howToInstall)
                return {QStringLiteral("Speech model for the selected language is not installed — ") + *howToInstall +
                            QLatin1Char('.'),
                        missing};
            return {QStringLiteral("Speech model for the selected language is not installed — download it in Settings → "
                                   "Languages."),
                    missing};
        case SpeechError::Kind::modelNotDownloaded: {
            // The error's own origin decides which model is named. Only when it is unknown does
            // the backend in use decide, and with no backend given the text names KB-Whisper.
            bool parakeet = e.origin() == SpeechError::Origin::parakeet;
            if (e.origin() == SpeechError::Origin::unknown)
                parakeet = engineBackend == TranscriptionBackend::parakeet;
            if (parakeet)
                return {QStringLiteral("The Parakeet model is not downloaded — get it in Settings → Languages."), missing};
            return {QStringLiteral("The KB-Whisper small model is not downloaded — get it in Settings → Languages."), missing};
        }
        case SpeechError::Kind::noInputDevice: {
            const QString where = QStringLiteral("Settings → General → Microphone");
            // Both places are filled by one arg() call, so a microphone whose own name contains
            // "%2" is shown as it is and does not have the settings path put into it.
            const QString pill = microphone ? QStringLiteral("Microphone unavailable — check “%1” or choose another in %2")
                                                  .arg(*microphone, where)
                                            : QStringLiteral("Microphone unavailable — connect one and check %1").arg(where);
            // The third value marks the pill text as one that names the next step, which makes
            // failDictation() show it as a refusal.
            return {QStringLiteral("No microphone available."), pill, true};
        }
        default:
            return {QStringLiteral("Dictation failed: ") + e.localizedDescription(), kDictationFailedPill};
        }
    } catch (const std::exception &e) {
        return {QStringLiteral("Dictation failed: ") + QString::fromUtf8(e.what()), kDictationFailedPill};
    } catch (...) {
    }
    return {QStringLiteral("Dictation failed: ") + QStringLiteral("unknown error"), kDictationFailedPill};
}

QString DictationController::applyReplacements(QString text) const
{
    // The pairs are applied one after the other, each to the result of the last, so their order
    // matters: if one pair turns "a" into "b", a later pair for "b" changes that word again.
    for (const LearnedPair &pair : m_services.dictionaryStore.replacementPairs())
        text = replaceWholeWord(pair.heard, pair.text, text);
    return text;
}

// ---- The finish pipeline ----------------------------------------------------------------------

Task<void> DictationController::finish(FinishInputs in)
{
    // Only the ends that still own the phase and the pill go on below. After handedOver a newer
    // dictation has both, so nothing may be changed here.
    const FinishEnd end = co_await runFinishSteps(std::move(in));
    switch (end) {
    case FinishEnd::gone:
    case FinishEnd::handedOver:
        co_return;
    case FinishEnd::secureInput:
        // The text is dropped at this end: no record is stored and nothing is put on the clipboard
        // while a password field has the input.
        phase = Phase::idle();
        showSecureInputBlocked(false);
        m_services.miningScheduler.scheduleIdlePass(0);
        break;
    case FinishEnd::ended:
        break;
    }
    // The next dictation's clean-up, warm for the app now in front.
    prewarmCleanup(currentDictationContext());
}

// The transcript, the text made of it, its delivery. A dictation that failed meanwhile has
// ended already: the steps leave it as it is.
Task<DictationController::FinishEnd> DictationController::runFinishSteps(FinishInputs in)
{
    std::optional<Heard> heard = co_await takeTranscript(in);
    if (!heard)
        co_return FinishEnd::gone;
    // The wait for the transcript is long enough for the dictation to have failed meanwhile;
    // failDictation() has then set the phase and the pill.
    if (!phase.get().is(PhaseKind::cleaning))
        co_return FinishEnd::ended;
    if (heard->transcript.text.isEmpty()) {
        showNothingHeard(heard->transcript);
        co_return FinishEnd::ended;
    }
    // Checked before the clean-up, so no model runs over words that could not be delivered anyway.
    // The inserter looks once more before it pastes.
    if (m_platform.accessibility.isSecureInputEnabled())
        co_return FinishEnd::secureInput;
    DictationContext context = in.context ? *in.context : currentDictationContext();
    std::optional<CleanedText> text = co_await cleanUp(heard->transcript, context, in.stopInstant);
    if (!text)
        co_return FinishEnd::gone;
    if (!phase.get().is(PhaseKind::cleaning))
        co_return FinishEnd::ended;
    // Context, transcript and text are moved into one value here, as nothing after this line reads
    // the separate ones.
    DictationOutcome outcome{std::move(context), std::move(*heard), std::move(*text)};
    co_return co_await deliver(std::move(in), std::move(outcome));
}

// The preparation joined, the microphone stopped and the engine's result; where that failed and
// the audio was kept, the plan's next engine's.
Task<std::optional<DictationController::Heard>> DictationController::takeTranscript(FinishInputs in)
{
    auto weak = weakSelf();
    // Even a very short dictation waits for its preparation here, since the engine can give a
    // result only after the handler was attached.
    bool prepared = false;
    if (auto prepare = m_prepareTask)
        prepared = co_await prepare;
    if (weak.expired())
        co_return std::nullopt;
    m_prepareTask = {};
    m_audioStartTask = {};
    // The microphone stops before the engine is asked to finish, so no more audio arrives while it
    // works out the result.
    if (m_audio)
        m_audio->stop();
    m_audio.reset();
    // Starts as an empty transcript without a failure; if the preparation did not succeed, it
    // stays so and the engine is only cancelled.
    Heard heard{Transcript{}, in.engineKind, 0};
    if (auto engine = m_engine) {
        if (prepared) {
            heard.transcript = co_await transcribe(engine, in.engineKind);
        } else {
            co_await engine->cancel();
        }
    }
    if (weak.expired())
        co_return std::nullopt;
    if (heard.transcript.failure) {
        kSpeechLog.error("transcription failed (%s): %s", qUtf8Printable(engineRecordName(in.engineKind)),
                         qUtf8Printable(*heard.transcript.failure));
        // A recording that never delivered a buffer is not worth a second try, so the fallback
        // needs both a plan and audio.
        bool kept = false;
        if (in.keptAudio) {
            const std::lock_guard guard(in.keptAudio->lock);
            kept = !in.keptAudio->buffers.empty();
        }
        if (in.fallbackPlan && kept) {
            const TranscriptionBackend next = *in.fallbackPlan->backend;
            kSpeechLog.info("transcribing the dictation again on %s", qUtf8Printable(engineRecordName(next)));
            Transcript again = co_await transcribeAgain(*in.fallbackPlan, in.keptAudio, in.locale);
            if (weak.expired())
                co_return std::nullopt;
            // If the second engine fails too, the first one's failure stays in place and is what
            // the user reads.
            if (again.failure) {
                kSpeechLog.error("transcription failed (%s): %s", qUtf8Printable(engineRecordName(next)),
                                 qUtf8Printable(*again.failure));
            } else {
                // The record must name the engine that produced the text, so the engine is changed
                // together with the transcript.
                heard.transcript = std::move(again);
                heard.engine = next;
            }
        }
    }
    m_engine.reset();
    m_engineBackend.reset();
    // Measured from the key's release, so it covers the wait for the preparation and a second run
    // on the fallback engine as well.
    heard.transcribeSeconds = toSeconds(Clock::current().now() - in.stopInstant);
    co_return heard;
}

void DictationController::showNothingHeard(const Transcript &transcript)
{
    phase = Phase::idle();
    // An empty text has two meanings: a failure, whose reason goes to the menu, or plain silence,
    // which leaves no notice behind.
    if (transcript.failure) {
        lastFailureNotice = *transcript.failure;
        showFailure(kDictationFailedPill);
    } else {
        showFailure(QStringLiteral("Didn't catch anything"));
    }
    m_services.miningScheduler.scheduleIdlePass(0);
}

// The clean-up pass's text where one is wanted and can run in the time left, else the
// transcript's; then the dictionary's replacements and the pause paragraph breaks.
Task<std::optional<DictationController::CleanedText>> DictationController::cleanUp(Transcript transcript,
                                                                                 DictationContext context,
                                                                                 Instant stopInstant)
{
    auto weak = weakSelf();
    const bool local = localModelActive();
    CleanedText out;
    // Decides three things below: whether a pass runs at level none, whether pause breaks are
    // added, and later whether the record is marked as translated.
    out.translating = local && context.outputLanguage == OutputLanguage::english;
    out.rawText = transcript.text;
    const bool structure = m_services.settings.structureFromPauses.get();
    // Takes the text by value, because the last call passes out.finalText, which the same
    // statement assigns. The spoken transcript goes along as the reference for where the pauses
    // were.
    auto withBreaks = [&](QString text) {
        std::tie(out.finalText, out.breaksApplied) =
            transcript.marks.applyParagraphBreaks(text, transcript.text, structure, context.tone);
    };
    if (context.cleanupLevel == CleanupLevel::none && !out.translating) {
        // Without clean-up the paragraph breaks are part of the raw text the record keeps.
        withBreaks(transcript.text);
        out.rawText = out.finalText;
        out.finalText = applyReplacements(out.rawText);
        co_return out;
    }
    const std::optional<double> remaining = cleanupSecondsLeft(stopInstant, local);
    if (!remaining) {
        // Without time or a back end the user still gets the words, with replacements and breaks
        // but no clean-up; cleaned stays unset, which lets untranslated() tell the user about a
        // missing translation.
        withBreaks(applyReplacements(transcript.text));
        co_return out;
    }
    // The local flag also decides about translation, as only that model may be asked for one.
    PromptBuilder builder = makePromptBuilder(context, &transcript, local);
    const Instant started = Clock::current().now();
    // Two statements, not one conditional expression: GCC 12 mishandles co_await inside ?:.
    CleanupResult result;
    if (local)
        result = co_await m_services.localModelCleanup.clean(transcript.text, builder, *remaining);
    else
        result = co_await m_cleanupEngine->clean(transcript.text, builder, *remaining);
    if (weak.expired())
        co_return std::nullopt;
    // The result's text is used in either case; this flag records whether the pass was completed.
    out.cleaned = result.complete;
    out.cleanupSeconds = toSeconds(Clock::current().now() - started);
    // Replacements come after the model, so a word the user has taught has the last say over the
    // model's spelling.
    out.finalText = applyReplacements(result.text);
    // A translation keeps the model's paragraphs: the pauses were in the other language.
    if (!(out.translating && out.cleaned))
        withBreaks(out.finalText);
    co_return out;
}

// The seconds a clean-up pass may take; none when no back end can run (the notice says so, once
// a run) or less than a second of the budget, which also paid for the transcription, is left.
std::optional<double> DictationController::cleanupSecondsLeft(Instant stopInstant, bool local)
{
    const AppSettings &settings = m_services.settings;
    // The transcription is paid from the same budget. With 5 seconds and 4.2 already gone, 0.8 are
    // left, which is under the one-second floor, so the pass is skipped; with 1.5 gone it may take
    // 3.5.
    const double remaining = settings.cleanupBudget.get() - toSeconds(Clock::current().now() - stopInstant);
    if (!local && !m_platform.systemLanguageModel.availability().available) {
        // The flag keeps the notice from being set again at each dictation; it is cleared when a
        // local model arrives, so a later loss is announced once more.
        if (!m_didWarnCleanupUnavailable) {
            m_didWarnCleanupUnavailable = true;
            cleanupUnavailableNotice = m_cleanupEngine->noBackEndNotice(settings.cleanupBackend.get());
        }
        return std::nullopt;
    }
    if (cleanupUnavailableNotice.get()) {
        // The model has come since: the notice would send the user for something they have.
        cleanupUnavailableNotice = std::nullopt;
    }
    if (remaining < 1.0) {
        kCleanupLog.info("cleanup skipped: %.*f s left of a %.*f s budget", 2, remaining, 1, settings.cleanupBudget.get());
        return std::nullopt;
    }
    return remaining;
}

// Into the app that was in front at key-up, or onto the clipboard where that cannot be.
Task<DictationController::FinishEnd> DictationController::deliver(FinishInputs in, DictationOutcome outcome)
{
    auto weak = weakSelf();
    const QString &text = outcome.text.finalText;
    // The index learns from the raw text and not from the final one, because mining looks for what
    // the engine tends to mishear. It runs after the delivery, so it does not delay the paste.
    auto feedIndex = [&] { recordHeard(outcome.text.rawText, outcome.heard.transcript, outcome.context); };
    if (!frontAppUnchanged(in)) {
        // Recorded as not inserted before the clipboard is written, so the history has the text
        // even though it was not pasted.
        storeRecord(outcome, false);
        fallBackToCopy(text, QStringLiteral("another app came to the front"));
        phase = Phase::idle();
        feedIndex();
        co_return FinishEnd::ended;
    }
    // From here until the target has read the text, startRecording() refuses a press with a
    // message, since a new dictation would interfere with the paste.
    phase = Phase::inserting();
    // The inserter looks for a password field before it touches anything.
    const Delivery delivery = co_await paste(in, outcome);
    if (weak.expired())
        co_return FinishEnd::gone;
    if (delivery.result == TextInserter::InsertResult::secureInput)
        co_return FinishEnd::secureInput;
    // paste() stores the record itself as soon as the outcome is known; this covers the ends at
    // which it did not, so each dictation is recorded once.
    if (!delivery.recorded)
        storeRecord(outcome, false);
    // If this was dictation 7 and the user has pressed the key during the clipboard's wait, the
    // counter stands at 8. The pill and the phase are then left to the newer one, and only the
    // index is fed.
    if (m_dictationSerial != in.serial) {
        feedIndex();
        co_return FinishEnd::handedOver;
    }
    if (delivery.result == TextInserter::InsertResult::notEditable) {
        fallBackToCopy(text, QStringLiteral("the focused element takes no text"));
    } else if (delivery.result == TextInserter::InsertResult::clipboardKept) {
        // Copying the text now would lose the user's clipboard just the same: it stays, and the
        // text waits for the pill's click (with history off it is kept nowhere else).
        const auto &failure = m_inserter->lastFailure();
        kDeliveryLog.error("not pasted: %s; the clipboard is left as it was",
                           qUtf8Printable(failure ? failure->reason : QStringLiteral("the clipboard could not be read")));
        m_pendingCopyText = text;
        lastFailureNotice = clipboardKeptNotice(m_services.settings.historyEnabled.get());
        m_pill->update(PillState::copyFallback(clipboardKeptPillText()));
        playSound(QStringLiteral("Bottle"), 1.0);
    } else if (delivery.result != TextInserter::InsertResult::pasted) {
        const auto &failure = m_inserter->lastFailure();
        fallBackToCopy(text, failure ? failure->reason : QStringLiteral("the paste failed"));
        if (failure && failure->kind == DeliveryFailure::Kind::consentRefused)
            lastFailureNotice = consentRefusedNotice(m_platform.consentAskedAtEachStartBy);
    } else if (m_services.settings.autoLearnEnabled.get() && !in.noFrontApp) {
        watchForCorrections(in.frontPID, outcome);
    }
    phase = Phase::idle();
    feedIndex();
    co_return FinishEnd::ended;
}

// With no app in front now, only when there was none at key-up either; with one, only when it is
// the one that was.
bool DictationController::frontAppUnchanged(const FinishInputs &in) const
{
    const auto front = m_platform.workspace.frontmostApplication();
    // With an app in front, the process id must match and there must have been one at key-up; two
    // windows of one process therefore count as the same target.
    return front ? !in.noFrontApp && front->pid == in.frontPID : in.noFrontApp;
}

// What follows a paste is done once the target has read the text, not after the whole wait
// before the restore: the record outlives a quit during that wait, and the pill stops saying it
// transcribes once the text is there. A paste nobody was seen reading is not recorded as inserted.
Task<DictationController::Delivery> DictationController::paste(FinishInputs in, DictationOutcome outcome)
{
    Delivery delivery;
    auto afterPaste = [&](bool delivered) {
        // Seen unread: the copy fallback after the paste records it and keeps the pill.
        if (!delivered && m_inserter->lastFailure())
            return;
        // Told to deliver() through this flag, so that it does not store a second record.
        delivery.recorded = true;
        if (!delivered)
            kDeliveryLog.error("pasted into %s, but it was never seen reading the text; recorded as not pasted",
                               qUtf8Printable(outcome.context.appName));
        // The text is in the field: the next press starts the next dictation, while the
        // clipboard's restore runs out beside it.
        phase = Phase::idle();
        // The record is stored and the pill updated while insert() is still waiting to restore the
        // clipboard.
        storeRecord(outcome, delivered);
        showAfterPaste(in, outcome);
    };
    delivery.result = co_await m_inserter->insert(outcome.text.finalText, outcome.context.tone, afterPaste);
    co_return delivery;
}

// The pill once the text is in: that it is not in English, a term suggestion, or nothing.
void DictationController::showAfterPaste(const FinishInputs &in, const DictationOutcome &outcome)
{
    // A missing translation outranks a suggestion, because the user has text in an unexpected
    // language in front of them.
    if (outcome.text.untranslated()) {
        showUntranslated();
        return;
    }
    const AppSettings &settings = m_services.settings;
    std::shared_ptr<TermProposal> proposal;
    // Without a front app there is no process to anchor a rewrite to, so no proposal is looked up.
    if (settings.termMiningEnabled.get() && !in.noFrontApp)
        proposal = m_services.proposalStore.matchingProposal(outcome.text.finalText);
    if (!proposal) {
        m_pill->hide();
        return;
    }
    const ToneCategory tone = toneForApp(in.frontBundleId.value_or(QString()), settings.toneOverrides.get());
    std::optional<InPlaceRewriter::PasteAnchor> anchor;
    // The anchor is optional: if the app or its focused element is not accessible, the suggestion
    // is still offered, and accepting it then teaches the pair without changing the pasted text.
    if (auto app = m_platform.accessibility.applicationElement(in.frontPID)) {
        if (auto element = InPlaceRewriter::focusedElement(app))
            anchor = InPlaceRewriter::PasteAnchor{in.frontPID, element, outcome.text.finalText, tone};
    }
    m_pendingSuggestion = PendingSuggestion{proposal, anchor};
    m_pill->showSuggestion(proposal->heard(), proposal->text());
}

void DictationController::watchForCorrections(ProcessId pid, const DictationOutcome &outcome)
{
    // The language of the text that stands in the field: English after a completed translation,
    // else what was heard, else that of the active locale. It stays unset if none of them gives a
    // code.
    std::optional<QString> language;
    if (outcome.text.translating && outcome.text.cleaned)
        language = QStringLiteral("en");
    else if (auto code = transcriptLanguageCode(outcome.heard.transcript))
        language = code;
    else if (auto code = SpeechLocale(m_services.settings.activeLocaleIdentifier.get()).languageCode())
        language = code;
    m_services.correctionWatcher.start(outcome.text.finalText, pid, language);
}

void DictationController::storeRecord(const DictationOutcome &outcome, bool inserted)
{
    if (!m_services.settings.historyEnabled.get())
        return;
    const CleanedText &text = outcome.text;
    const Transcript &transcript = outcome.heard.transcript;
    // The final text is stored only where it differs from the raw text, so an unset value means
    // that nothing was changed.
    auto r = DictationRecord::make(Clock::current().wallNow(), outcome.context.appName, outcome.context.bundleId,
                                   text.rawText, text.finalText != text.rawText ? std::optional(text.finalText) : std::nullopt,
                                   text.cleaned, inserted);
    r->setEngine(engineRecordName(outcome.heard.engine));
    r->setTranscribeSeconds(outcome.heard.transcribeSeconds);
    r->setCleanupSeconds(text.cleanupSeconds);
    // Gap figures come from timed words; without them the fields stay unset and are not filled
    // with zeros that look measured.
    if (!transcript.words.empty()) {
        r->setMedianGapSeconds(transcript.marks.medianGap);
        r->setRejectedBreakSites(transcript.marks.rejectedSites);
    }
    r->setPauseBreakCount(text.breaksApplied);
    if (text.translating)
        r->setTranslatedTo(QStringLiteral("en"));
    ModelContext &store = m_services.historyStore.context();
    store.insert(r);
    (void)store.save();  // a failed save keeps the record pending for the next save
    // Sent after the insert, so views that read the store anew find the record there.
    m_services.historyStore.objectWillChange.notify();
}

// ---- Pill buttons and learning ---------------------------------------------------------------

void DictationController::handleLearnedPairs(const std::vector<LearnedPair> &pairs)
{
    SORVIN_MAIN_THREAD_ONLY();
    // The pill is free for the learned message only while idle, and the setting may have been
    // turned off since the watch began; in both cases the pairs are dropped.
    if (!phase.get().is(PhaseKind::idle) || !m_services.settings.autoLearnEnabled.get())
        return;
    DictionaryStore &dictionary = m_services.dictionaryStore;
    std::vector<LearnedStep> kept;
    for (const LearnedPair &pair : pairs) {
        // A word the user already had only gains a heard form: the undo must leave it standing.
        auto word = dictionary.wordWithoutHeardForm(pair.text);
        // Only pairs that the dictionary took are kept, so the undo does not remove something that
        // was there before.
        if (dictionary.learn(pair.heard, pair.text, DictionaryEntry::Source::corrected))
            kept.push_back({pair, std::move(word)});
    }
    if (kept.empty())
        return;
    QString text = kept.front().pair.text;
    // The pill has room for one word: three learned pairs show the first word followed by " +2".
    if (kept.size() > 1)
        text += QStringLiteral(" +") + QString::number(kept.size() - 1);
    // Replaces the earlier batch, so the undo reaches back only to the last one shown.
    m_lastLearnedBatch = std::move(kept);
    m_pill->showLearned(text);
    prewarmCleanup(currentDictationContext());
}

void DictationController::undoLastLearned()
{
    SORVIN_MAIN_THREAD_ONLY();
    // Each step hands back the word as it was before, or nothing if it was new, which lets
    // unlearn() restore the one and remove the other.
    for (const LearnedStep &step : m_lastLearnedBatch)
        m_services.dictionaryStore.unlearn(step.pair.heard, step.pair.text, step.word);
    m_lastLearnedBatch.clear();
    m_pill->hideLearned();
    prewarmCleanup(currentDictationContext());
}

void DictationController::fallBackToCopy(const QString &text, const QString &why)
{
    kDeliveryLog.error("not pasted: %s; the text is left on the clipboard", qUtf8Printable(why));
    // Kept as well as copied, so that the pill's button can put the text on the clipboard again if
    // something else has replaced it by then.
    m_pendingCopyText = text;
    // Plain text anyone may read, so the user's own Ctrl+V pastes it wherever they are.
    m_platform.pasteboard.writeItems({plainTextItem(text)});
    lastFailureNotice = copyFallbackNotice();
    m_pill->update(PillState::copyFallback());
    playSound(QStringLiteral("Bottle"), 1.0);
}

// The desktop's consent dialog can take a while to be answered: the pill says what Sorvin waits
// for, and goes back to what it showed once the dialog is answered.
void DictationController::showConsentWait(bool asking)
{
    const PillState shown = m_pill->model().state.get();
    if (asking) {
        // A second request while the first is still shown must not save the waiting state as the
        // one to return to.
        if (!shown.is(PillState::Kind::waitingForPermission))
            m_stateBeforeConsent = shown;
        m_pill->update(PillState::waitingForPermission());
    } else if (shown.is(PillState::Kind::waitingForPermission)) {
        m_pill->update(m_stateBeforeConsent.value_or(PillState::transcribing()));
        m_stateBeforeConsent.reset();
    }
}

void DictationController::copyPendingText()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!m_pendingCopyText) {
        m_pill->hide();
        return;
    }
    // Taken out of the member, so a second click finds nothing pending and just hides the pill.
    const QString text = *std::exchange(m_pendingCopyText, std::nullopt);
    m_platform.pasteboard.clearContents();
    // A copy the user asked for: plain text only, no transient markers, so it stays.
    m_platform.pasteboard.writeItems({plainTextItem(text)});
    m_pill->update(PillState::copied());
    hideLater(1.1, [](const PillState &s) { return s.is(PillState::Kind::copied); });
}

void DictationController::acceptSuggestion()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!m_pendingSuggestion) {
        m_pill->hideSuggestion();
        return;
    }
    const PendingSuggestion suggestion = *std::exchange(m_pendingSuggestion, std::nullopt);
    // The watch is ended before the rewrite below changes the field, so that change is not
    // observed as a correction made by the user.
    m_services.correctionWatcher.stop();
    const auto pair = m_services.proposalStore.accept(suggestion.proposal);
    // The store may no longer accept the proposal; without a pair there is nothing to rewrite or
    // to show.
    if (!pair) {
        m_pill->hideSuggestion();
        return;
    }
    bool rewritten = false;
    if (suggestion.anchor) {
        // rewrite() returns a value when it could not do its work, so an empty result means
        // success. The pill words its message by this.
        rewritten = !InPlaceRewriter::rewrite(pair->heard, pair->text, *suggestion.anchor, m_platform.accessibility,
                                              m_platform.workspace)
                         .has_value();
    }
    m_pill->showSuggestionAccepted(pair->text, rewritten);
    prewarmCleanup(currentDictationContext());
}

void DictationController::dismissSuggestion()
{
    SORVIN_MAIN_THREAD_ONLY();
    // The store is told of the refusal, while a click with nothing pending only closes the
    // suggestion.
    if (m_pendingSuggestion)
        m_services.proposalStore.dismiss(m_pendingSuggestion->proposal);
    m_pendingSuggestion.reset();
    m_pill->hideSuggestion();
}

Task<void> DictationController::seedPhoneticIndex()
{
    auto weak = weakSelf();
    UserDefaults &defaults = m_services.phoneticIndex.defaults();
    if (defaults.boolValue(PhoneticIndexStore::kSeededKey))
        co_return;
    const ToneOverrides tones = m_services.settings.toneOverrides.get();
    auto records = m_services.historyStore.fetchAll();
    if (defaults.boolValue(PhoneticIndexStore::kSeededKey))
        co_return;
    // The flag is set before the work begins, so a second call during one of the pauses below
    // returns at once.
    defaults.set(PhoneticIndexStore::kSeededKey, true);  // an interrupted seeding is not resumed
    // Caps the work: 500 records are indexed at most, and the rest of a longer history is left
    // out.
    if (records.size() > 500)
        records.resize(500);
    for (size_t i = 0; i < records.size(); ++i) {
        // Hands the main thread back after every 25 records so that the window stays responsive; a
        // full run of 500 pauses 19 times, at 25, 50 and so on up to 475.
        if (i > 0 && i % 25 == 0) {
            co_await resumeOnMain();
            if (weak.expired())
                co_return;
        }
        const auto &r = records[i];
        std::optional<PhoneticLanguage> language;
        if (m_platform.dominantLanguage)
            language = phoneticLanguageFromLocaleIdentifier(m_platform.dominantLanguage(r->rawText()));
        // If the detector gives no usable language, the first dictation language stands in for it,
        // and with no language chosen the record is skipped.
        if (!language) {
            const auto &langs = m_services.settings.dictationLanguages.get();
            if (langs.empty())
                continue;
            language = langs.front() == DictationLanguage::english ? PhoneticLanguage::english : PhoneticLanguage::swedish;
        }
        const auto observations = NGramIndex::observations(r->rawText(), *language);
        // Stored under the record's own time and not today's, with the tone worked out from the
        // present rules, as they stood when the seeding began.
        m_services.phoneticIndex.record(observations, *language, toneForApp(r->bundleId(), tones), r->timestamp());
    }
}

// ---- Feedback, notices and timers ---------------------------------------------------------------

void DictationController::hideLater(double secondsToWait, std::function<bool(const PillState &)> stillShown,
                                    bool onlyWhenIdle)
{
    spawn([weak = weakSelf(), secondsToWait, stillShown = std::move(stillShown), onlyWhenIdle]() -> Task<void> {
        co_await sleepFor(seconds(secondsToWait));  // a cancelled sleep counts as run out
        auto self = weak.lock();
        if (!self)
            co_return;
        DictationController &c = **self;
        // Refusals use this check, so that a recording begun in the meantime does not lose its
        // pill to the timer.
        if (onlyWhenIdle && !c.phase.get().is(PhaseKind::idle))
            co_return;
        // The timer is never cancelled; it asks what the pill shows when it runs out, and a pill
        // that has moved on to another kind of state stays.
        if (stillShown(c.m_pill->model().state.get()))
            c.m_pill->hide();
    });
}

void DictationController::showFailure(const QString &message)
{
    m_pill->update(PillState::failed(message));
    // Hidden whatever the phase, as long as the pill still shows a failure.
    hideLater(2.2, [](const PillState &s) { return s.is(PillState::Kind::failed); });
}

void DictationController::showRefusal(const QString &notice)
{
    // Many desktops never show the tray menu: the user holding the key looks at the screen.
    m_pill->show(PillState::refused(notice), false);
    hideLater(kRefusalShownSeconds, [](const PillState &s) { return s.is(PillState::Kind::refused); }, true);
}

void DictationController::showUntranslated()
{
    m_pill->update(PillState::untranslated());
    hideLater(2.0, [](const PillState &s) { return s.is(PillState::Kind::untranslated); });
}

void DictationController::showSecureInputBlocked(bool freshShow)
{
    // A refused press may find no pill on the screen, so it is shown afresh; when a running
    // dictation is blocked, its visible pill is updated.
    if (freshShow)
        m_pill->show(PillState::secureInputBlocked(), false);
    else
        m_pill->update(PillState::secureInputBlocked());
    hideLater(1.6, [](const PillState &s) { return s.is(PillState::Kind::secureInputBlocked); }, true);
}

Task<void> DictationController::watchSecureInput()
{
    auto weak = weakSelf();
    for (;;) {
        // Looked at on both sides of the sleep, because the stop cancels this task while it waits.
        if (isTaskCancelled())
            co_return;
        co_await sleepFor(seconds(0.5));
        if (isTaskCancelled() || weak.expired())
            co_return;
        // Ends the watch with the recording, however that ended; a password field that gains focus
        // during a recording is noticed within about half a second.
        if (!isRecording(phase.get()))
            co_return;
        if (m_platform.accessibility.isSecureInputEnabled()) {
            refuseCaptureForSecureInput();
            co_return;
        }
    }
}

void DictationController::refuseCaptureForSecureInput()
{
    if (!isRecording(phase.get()))
        return;
    // Idle first and the recording given up after it, as in cancelRecording(); the audio recorded
    // so far is discarded and not transcribed.
    phase = Phase::idle();
    abandonRecording();
    showSecureInputBlocked(false);
    if (onCaptureRefused)
        onCaptureRefused();
}

void DictationController::recordHeard(const QString &text, const Transcript &transcript, const DictationContext &context)
{
    // The pass is scheduled even with a count of zero, because the start of the recording broke
    // off any mining under way and it has to be set going again.
    int count = 0;
    if (m_services.settings.termMiningEnabled.get()) {
        const PhoneticLanguage language = phoneticLanguage(transcript);
        count = m_services.phoneticIndex.record(NGramIndex::observations(text, language), language, context.tone,
                                                Clock::current().wallNow());
    }
    m_services.miningScheduler.scheduleIdlePass(count);
}

}  // namespace sorvin
