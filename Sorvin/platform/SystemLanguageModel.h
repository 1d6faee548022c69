#pragma once

// The operating system's own on-device language model: availability, sessions with fixed
// instructions, pre-warming and greedy replies with a token limit. Main thread only.
// Linux has none; its backend reports the model as unavailable with the reason.

#include "platform/Result.h"
#include "platform/Task.h"

#include <QString>

#include <memory>
#include <optional>

namespace sorvin {

struct GenerationOptions {
    bool greedy = true;                  // always greedy here; no sampling temperature
    std::optional<double> temperature;
    int maximumResponseTokens = 0;       // 0: the model's own limit

    static GenerationOptions greedyWithLimit(int tokens) { return {true, std::nullopt, tokens}; }
};

struct LanguageModelAvailability {
    enum class Reason { deviceNotEligible, systemModelTurnedOff, modelNotReady, other };

    bool available = false;
    Reason reason = Reason::other;
    QString detail;  // why, in words, for logs

    static LanguageModelAvailability availableNow() { return {true, Reason::other, {}}; }
    static LanguageModelAvailability unavailable(Reason reason, QString detail = {})
    {
        return {false, reason, std::move(detail)};
    }
};

class LanguageModelSession {
public:
    virtual ~LanguageModelSession() = default;

    // Loads what the session needs ahead of the first prompt.
    virtual void prewarm() = 0;
    // True while a reply is being generated.
    virtual bool isResponding() const = 0;
    // The reply's text, or the failure. Runs on the main thread; may suspend.
    virtual Task<Result<QString>> respond(QString prompt, GenerationOptions options) = 0;
};

class SystemLanguageModel {
public:
    virtual ~SystemLanguageModel() = default;

    virtual LanguageModelAvailability availability() const = 0;
    // A session whose instructions are fixed for its life; no tools.
    virtual std::shared_ptr<LanguageModelSession> makeSession(const QString &instructions) = 0;
};

}  // namespace sorvin
