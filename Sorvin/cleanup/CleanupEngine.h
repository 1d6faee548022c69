#pragma once

// Clean-up with the system's language model within a time budget: one pre-warmed session for the
// next dictation's instructions, chunks raced against the deadline, replies accepted only past
// the output guards. Chunks not cleaned in time stay as spoken. Main thread only.
//
// The guards, the chunk token limit and the content words are shared with the local-model pass.

#include "cleanup/PromptBuilder.h"
#include "platform/Clock.h"
#include "platform/LanguageRecognizer.h"
#include "platform/SystemLanguageModel.h"
#include "platform/Task.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace sorvin {

struct CleanupResult {
    QString text;
    bool complete = false;  // every chunk came back in time and passed its guard
    bool operator==(const CleanupResult &) const = default;
};

class CleanupEngine {
public:
    explicit CleanupEngine(SystemLanguageModel &model);
    ~CleanupEngine();
    CleanupEngine(const CleanupEngine &) = delete;
    CleanupEngine &operator=(const CleanupEngine &) = delete;

    // What to tell the user when the system model cannot clean up; nothing when it can.
    static std::optional<QString> unavailabilityMessage(const LanguageModelAvailability &availability);
    std::optional<QString> unavailabilityMessage() const { return unavailabilityMessage(m_model.availability()); }
    // The local model is chosen but not on disk: what it is and where to get it.
    static QString localModelMissingMessage();
    // Why a dictation that wanted clean-up got none, for the back end the user chose.
    std::optional<QString> noBackEndNotice(CleanupBackend chosen) const;

    // The session instructions a builder yields; equal instructions share a warm session.
    static QString instructions(const PromptBuilder &builder);

    // Starts warming a session for the builder's instructions unless one is ready or warming.
    void prewarm(const PromptBuilder &builder);
    // Never fails: the transcript comes back as spoken where the model could not clean it.
    Task<CleanupResult> clean(QString text, PromptBuilder builder, double budgetSeconds);

    Task<std::shared_ptr<LanguageModelSession>> waitForWarmUp(QString instructions, Instant deadline);
    // Touches no engine state, so a chunk in flight never outlives what it reads.
    static Task<std::optional<QString>> cleanChunk(QString prompt, QString chunk,
                                                   std::shared_ptr<LanguageModelSession> session, Instant deadline);

    bool hasWarmSession() const { return m_warmed.has_value(); }
    const std::optional<QString> &warmingInstructions() const { return m_warmingInstructions; }

private:
    struct WarmSession {
        std::shared_ptr<LanguageModelSession> session;
        QString instructions;
    };

    bool isAvailable() const { return m_model.availability().available; }

    SystemLanguageModel &m_model;
    std::optional<WarmSession> m_warmed;
    std::optional<QString> m_warmingInstructions;
    TaskHandle<void> m_warmingTask;
    // Tasks hold the engine through this and do nothing once it is gone.
    std::shared_ptr<CleanupEngine *> m_self;
};

// ---- Shared with the local-model pass ---------------------------------------------------------

// Texts of the prompts that must never appear in a reply (compared case-insensitively).
const QStringList &leakMarkers();
// The response-token limit for a chunk: 2 × ⌈1.5 × words⌉ + 40.
int chunkTokenLimit(const QString &chunk);
// The pass's text from its pieces in order (cleaned or raw): trimmed, empty ones dropped, joined
// with single spaces, spoken lists formatted. The given text unchanged when nothing was cleaned.
CleanupResult assembleCleanup(const QStringList &pieces, bool cleanedAny, bool incomplete, const QString &text,
                              const PromptBuilder &builder);
// Lower-cased words trimmed of punctuation, empty ones dropped.
QStringList contentWords(const QString &text);
bool isAcceptableCleanup(const QString &reply, const QString &input);
// The dominant language of a text as a BCP-47 code, or empty/"und" when undetermined.
using DominantLanguage = std::function<QString(const QString &text)>;
bool isAcceptableTranslation(const QString &reply, const QString &input, const DominantLanguage &dominantLanguage);
// The same with the system's language recogniser, asked without hints.
bool isAcceptableTranslation(const QString &reply, const QString &input, const LanguageRecognizer &recognizer);

}  // namespace sorvin
