#pragma once

#include "cleanup/CleanupEngine.h"
#include "cleanup/PromptBuilder.h"
#include "dictation/AppSettings.h"
#include "dictation/Transcript.h"
#include "pipeline/DictationContext.h"
#include "pipeline/FlowPillPanel.h"
#include "pipeline/HotkeyStateMachine.h"
#include "pipeline/InPlaceRewriter.h"
#include "pipeline/SystemOutputMuter.h"
#include "pipeline/TextInserter.h"
#include "platform/Published.h"
#include "platform/Task.h"
#include "speech/SpeechPlan.h"
#include "stores/DictionaryStore.h"
#include "stores/LearnedPair.h"
#include "stores/PhoneticLanguage.h"
#include "stores/TermProposal.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvin {

class Accessibility;
class AudioCapture;
class CorrectionWatcher;
class DictionaryStore;
class HistoryStore;
class KeyState;
class KeySynthesizer;
class MicrophoneAccess;
class MiningScheduler;
class LocalModelCleanupService;
class OutputAudio;
class Pasteboard;
class PhoneticIndexStore;
class SoundPlayer;
class SpeechPlanStore;
class SystemLanguageModel;
class TermProposalStore;
class Workspace;

// Runs one dictation at a time, from the key going down to the text being pasted, and owns the
// phase and the notices the menu and the pill show. Main thread only: its commands and pill
// buttons check it in debug and sanitized builds.
class DictationController : public ObservableObject {
    struct KeptAudio;

public:
    struct Phase {
        enum class Kind { recording, idle, cleaning, inserting };
        Kind kind = Kind::idle;
        bool handsFree = false;  // recording only

        static Phase idle() { return {Kind::idle, false}; }
        static Phase recording(bool handsFree) { return {Kind::recording, handsFree}; }
        static Phase cleaning() { return {Kind::cleaning, false}; }
        static Phase inserting() { return {Kind::inserting, false}; }
        bool is(Kind k) const { return kind == k; }
        bool operator==(const Phase &) const = default;
    };

    // The long-lived services the controller works with, owned by the application.
    struct Services {
        AppSettings &settings;
        HistoryStore &historyStore;
        DictionaryStore &dictionaryStore;
        SpeechPlanStore &speechPlan;
        LocalModelCleanupService &localModelCleanup;
        CorrectionWatcher &correctionWatcher;
        PhoneticIndexStore &phoneticIndex;
        TermProposalStore &proposalStore;
        MiningScheduler &miningScheduler;
        // How words sound, so the clean-up prompt can name the dictionary terms the transcript
        // sounds like; without it no such hint is given.
        std::shared_ptr<const PromptBuilder::SoundKeys> soundKeys;
    };

    // What the controller needs of the desktop.
    struct Platform {
        Pasteboard &pasteboard;
        KeySynthesizer &keys;
        Accessibility &accessibility;
        Workspace &workspace;
        OutputAudio &outputAudio;
        SystemLanguageModel &systemLanguageModel;
        SoundPlayer &sounds;
        MicrophoneAccess &microphone;
        KeyState &keyState;
        std::shared_ptr<PillDesktop> pillDesktop;
        // The dominant language of a text as a code ("sv"), "und" when it cannot be told; hints
        // Swedish 0.5 and English 0.4 are the recogniser's business.
        std::function<QString(const QString &text)> dominantLanguage;
        QString ownAppId;  // Sorvin's own app id, so activating Sorvin does not pre-warm
        // Whether the focused widget of Sorvin's own windows takes text; unset: none does.
        std::function<bool()> ownFocusTakesText;
        // Who asks for Sorvin's keyboard at each start, where the desktop keeps no consent (a
        // RemoteDesktop portal before version 2): "GNOME", "KDE". Empty where it keeps it.
        QString consentAskedAtEachStartBy;
    };

    // Makes the engine for a plan's back end; makes the capture of one dictation.
    using EngineFactory = std::function<std::shared_ptr<SpeechToTextEngine>(TranscriptionBackend, const SpeechPlan &)>;
    using CaptureFactory = std::function<std::shared_ptr<AudioCapture>()>;

    DictationController(Services services, Platform platform, EngineFactory makeEngine, CaptureFactory makeCapture);
    ~DictationController();
    DictationController(const DictationController &) = delete;
    DictationController &operator=(const DictationController &) = delete;

    Published<Phase> phase{Phase::idle(), this};
    Published<bool> isPaused{false, this};
    Published<std::optional<QString>> cleanupUnavailableNotice{std::nullopt, this};
    Published<std::optional<QString>> lastFailureNotice{std::nullopt, this};
    // Why dictation is off, when it is: a revoked permission or a key tap that cannot run.
    Published<std::optional<QString>> accessibilityNotice{std::nullopt, this};
    static QString accessibilityRevokedNotice() { return QStringLiteral("Dictation is off — Accessibility permission was revoked"); }
    // A dictation whose text could not be pasted: the menu's notice beside the pill's.
    // A press in the moment between the paste going out and the app reading it.
    static QString stillPastingNotice() { return QStringLiteral("Still pasting the last dictation — press again"); }
    // A press while paused from the tray: the pill says so, where the user is looking.
    static QString pausedNotice() { return QStringLiteral("Sorvin is paused — resume it from the tray icon's menu"); }
    static QString copyFallbackNotice()
    {
        return QStringLiteral("Couldn't paste here — the text is on the clipboard: press Ctrl+V to paste it.");
    }
    // The user said no in the desktop's consent dialog: not asked again in this run. Where the
    // desktop keeps no consent it asks at every start, a given one too: the notice says so.
    static QString consentRefusedNotice(const QString &askedAtEachStartBy = {})
    {
        return QStringLiteral("Keyboard access was refused — the text is on the clipboard: press Ctrl+V to paste it. ") +
               (askedAtEachStartBy.isEmpty() ? QStringLiteral("Sorvin asks again at its next start.")
                                             : askedAtEachStartBy + QStringLiteral(" asks for permission to type at each start of Sorvin."));
    }
    // The user's clipboard could not be read in time and was left as it was: the text waits for
    // the pill's click, which puts it on the clipboard in place of the user's.
    static QString clipboardKeptNotice(bool inHistory)
    {
        return QStringLiteral("Couldn't paste: your clipboard was still being read, so it was left as it was. "
                              "Click the pill to copy the text%1.")
            .arg(inHistory ? QStringLiteral(" (it is in History too)") : QString());
    }
    static QString clipboardKeptPillText() { return QStringLiteral("Not pasted — your clipboard was busy: click to copy the text"); }

    std::function<void()> onStopRequested;
    std::function<void()> onCaptureRefused;
    // Whether the desktop's shortcut standing for the key (a portal's, a compositor binding's
    // command) holds it now: the keyboard state never sees those, yet a hold through them is a
    // push-to-talk that gets its start feedback as the key's does.
    std::function<bool()> isTriggerHeld;

    FlowPillPanel &pill() { return *m_pill; }
    TextInserter &inserter() { return *m_inserter; }
    SystemOutputMuter &outputMuter() { return *m_outputMuter; }
    CleanupEngine &cleanupEngine() { return *m_cleanupEngine; }

    // Commands (normally reached through handleEffect).
    void handleEffect(HotkeyStateMachine::Effect effect, bool handsFree);
    void startRecording(bool handsFree);
    void stopRecording();
    void cancelRecording();
    // The capture ended by itself: the recording ends and what was heard is delivered.
    void captureEnded();
    void promoteToHandsFree();
    void setAccessibilityRevoked(bool revoked);
    // Key monitoring cannot run for a reason of the key tap's own (no XInput 2, an X error): the
    // notice says that reason, not a revoked permission.
    void setKeyTapFailed(const QString &reason);
    void failDictation(std::exception_ptr error);

    // Supporting operations.
    DictationContext currentDictationContext() const;
    bool localModelActive() const;
    void prewarmCleanup(const DictationContext &context);
    void watchSettledWords(const DictationContext &context);
    PromptBuilder makePromptBuilder(const DictationContext &context, const Transcript *transcript, bool allowTranslation) const;
    std::optional<QString> transcriptLanguageCode(const Transcript &transcript) const;
    std::optional<QString> transcriptLanguageName(const Transcript &transcript) const;
    PhoneticLanguage phoneticLanguage(const Transcript &transcript) const;
    void playSound(const QString &name, double volume);

    // How to install a system engine's model where the package manager provides it (a clause to
    // follow a dash), nullopt where it is downloaded in the Languages pane.
    using InstallHint = std::function<std::optional<QString>(const SpeechLocale &locale)>;
    static QString notReadyMessage(const std::optional<SpeechPlan::Problem> &problem, const InstallHint &howToInstall = {});
    struct FailureTexts {
        QString notice;
        QString pillMessage;
        // The pill names what to do next: shown whole and long enough to read, as a refusal is.
        bool pillNamesNextStep = false;
    };
    // `howToInstall`: how to install the model of the locale the system engine was prepared for;
    // `microphone`: the name of the input the capture records from, where there is one.
    static FailureTexts failureTexts(std::exception_ptr error, std::optional<TranscriptionBackend> engineBackend,
                                     const std::optional<QString> &howToInstall = std::nullopt,
                                     const std::optional<QString> &microphone = std::nullopt);

    // Pill buttons and learning.
    void handleLearnedPairs(const std::vector<LearnedPair> &pairs);
    void undoLastLearned();
    void copyPendingText();
    void acceptSuggestion();
    void dismissSuggestion();
    Task<void> seedPhoneticIndex();

    // Feedback and timers.
    void showFailure(const QString &message);
    // A key press that cannot start a dictation: the notice on the pill for a few seconds.
    void showRefusal(const QString &notice);
    static constexpr double kRefusalShownSeconds = 4.0;
    void showUntranslated();
    // The text could not be delivered: it goes on the clipboard, and the pill and the menu say so.
    void fallBackToCopy(const QString &text, const QString &why);
    void showConsentWait(bool asking);
    void refuseCaptureForSecureInput();
    void recordHeard(const QString &text, const Transcript &transcript, const DictationContext &context);

    // State visible to tests.
    const std::optional<QString> &pendingCopyText() const { return m_pendingCopyText; }
    bool hasPendingSuggestion() const { return m_pendingSuggestion.has_value(); }
    const TaskHandle<> &finishTask() const { return m_finishTask; }

private:
    struct FinishInputs {
        std::optional<DictationContext> context;
        Instant stopInstant;
        ProcessId frontPID = 0;
        bool noFrontApp = false;
        TranscriptionBackend engineKind = TranscriptionBackend::systemEngine;
        std::optional<QString> frontBundleId;
        std::uint64_t serial = 0;  // the dictation's number: a later one has started when it differs
        // The plan's next engine and the audio kept for it, where the plan has one.
        std::optional<SpeechPlan> fallbackPlan;
        std::shared_ptr<KeptAudio> keptAudio;
        QString locale;
    };
    struct PendingSuggestion {
        std::shared_ptr<TermProposal> proposal;
        std::optional<InPlaceRewriter::PasteAnchor> anchor;
    };
    // What the engine heard, and how long after key-up.
    struct Heard {
        Transcript transcript;
        TranscriptionBackend engine = TranscriptionBackend::systemEngine;  // the one that heard it
        double transcribeSeconds = 0;
    };
    // The transcript made ready to deliver, and what the record keeps of how.
    struct CleanedText {
        QString rawText;    // as heard; with the pause breaks when no clean-up was wanted
        QString finalText;  // what is delivered
        bool cleaned = false;
        bool translating = false;
        std::optional<double> cleanupSeconds;  // none: no pass ran
        int breaksApplied = 0;
        // English was wanted but no model pass made it.
        bool untranslated() const { return translating && !cleaned; }
    };
    // One dictation as its history record keeps it (but for whether the paste was read).
    struct DictationOutcome {
        DictationContext context;
        Heard heard;
        CleanedText text;
    };
    struct Delivery {
        TextInserter::InsertResult result = TextInserter::InsertResult::pasted;
        bool recorded = false;  // stored as soon as the paste was read
    };
    // How the finish's steps ended; what follows each is written once, in finish.
    enum class FinishEnd {
        gone,         // the controller went away: nothing more is touched
        handedOver,   // a dictation started since owns the phase, the pill and the field
        secureInput,  // a password field has focus: nothing is pasted, copied or stored
        ended,
    };

    Task<void> finish(FinishInputs inputs);
    Task<FinishEnd> runFinishSteps(FinishInputs inputs);
    Task<std::optional<Heard>> takeTranscript(FinishInputs inputs);
    Task<std::optional<CleanedText>> cleanUp(Transcript transcript, DictationContext context, Instant stopInstant);
    std::optional<double> cleanupSecondsLeft(Instant stopInstant, bool local);
    Task<FinishEnd> deliver(FinishInputs inputs, DictationOutcome outcome);
    Task<Delivery> paste(FinishInputs inputs, DictationOutcome outcome);
    bool frontAppUnchanged(const FinishInputs &inputs) const;
    void showAfterPaste(const FinishInputs &inputs, const DictationOutcome &outcome);
    void showNothingHeard(const Transcript &transcript);
    void watchForCorrections(ProcessId pid, const DictationOutcome &outcome);
    Task<bool> runCapture(std::shared_ptr<AudioCapture> capture);
    Task<bool> runPreparation(std::shared_ptr<SpeechToTextEngine> engine, std::shared_ptr<AudioCapture> capture,
                              TaskHandle<bool> audioStart, QString locale, std::shared_ptr<KeptAudio> kept);
    // The engine's result, a failure it threw turned into a failed transcript.
    Task<Transcript> transcribe(std::shared_ptr<SpeechToTextEngine> engine, TranscriptionBackend backend);
    // The kept audio once more, on the plan's next engine.
    Task<Transcript> transcribeAgain(SpeechPlan plan, std::shared_ptr<KeptAudio> audio, QString locale);
    Task<void> runStartFeedback();
    Task<void> watchSecureInput();
    void giveStartFeedback(bool handsFree);
    void tearDownRecording();
    void abandonRecording();  // tear down, then stop capture and engine once preparation ends
    bool isDictationKeyHeld() const;
    void hideLater(double seconds, std::function<bool(const PillState &)> stillShown, bool onlyWhenIdle = false);
    void showSecureInputBlocked(bool freshShow);
    void storeRecord(const DictationOutcome &outcome, bool inserted);
    QString applyReplacements(QString text) const;
    std::optional<QString> installHint(const SpeechLocale &locale) const;
    std::weak_ptr<DictationController *> weakSelf() const { return m_self; }

    Services m_services;
    Platform m_platform;
    EngineFactory m_makeEngine;
    CaptureFactory m_makeCapture;

    std::unique_ptr<CleanupEngine> m_cleanupEngine;
    std::unique_ptr<TextInserter> m_inserter;
    std::unique_ptr<SystemOutputMuter> m_outputMuter;
    std::unique_ptr<FlowPillPanel> m_pill;
    SubscriptionBag m_cancellables;

    std::shared_ptr<AudioCapture> m_audio;
    std::shared_ptr<SpeechToTextEngine> m_engine;
    std::optional<TranscriptionBackend> m_engineBackend;
    std::optional<SpeechPlan> m_fallbackPlan;
    std::shared_ptr<KeptAudio> m_keptAudio;
    TaskHandle<bool> m_prepareTask;
    TaskHandle<bool> m_audioStartTask;
    TaskHandle<> m_startFeedbackTask;
    TaskHandle<> m_secureInputWatch;
    TaskHandle<> m_finishTask;
    std::optional<DictationContext> m_recordingContext;
    bool m_didWarnCleanupUnavailable = false;
    struct LearnedStep {
        LearnedPair pair;
        std::optional<DictionaryStore::WordBeforeLearning> word;  // the user's word it gave a heard form
    };
    std::vector<LearnedStep> m_lastLearnedBatch;
    std::optional<QString> m_pendingCopyText;
    std::optional<PillState> m_stateBeforeConsent;  // what the pill showed before the consent dialog
    std::optional<PendingSuggestion> m_pendingSuggestion;

    std::uint64_t m_dictationSerial = 0;

    std::shared_ptr<DictationController *> m_self;
};

}  // namespace sorvin
