#pragma once

// A system language model whose replies the test scripts: each reply can take virtual time or
// fail. Every session made and every prompt sent is kept for the test to inspect.

#include "platform/MainQueue.h"
#include "platform/SystemLanguageModel.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace sorvin::test {

class ScriptedLanguageModel;

class ScriptedSession final : public LanguageModelSession {
public:
    ScriptedSession(ScriptedLanguageModel &model, QString instructions)
        : m_model(model), instructions(std::move(instructions)) {}

    void prewarm() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        ++prewarmCount;
    }
    bool isResponding() const override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return responding > 0;
    }
    Task<Result<QString>> respond(QString prompt, GenerationOptions options) override;

    ScriptedLanguageModel &m_model;
    QString instructions;
    int prewarmCount = 0;
    int responding = 0;
    std::vector<QString> prompts;
    std::vector<GenerationOptions> options;
    int finishedReplies = 0;
};

class ScriptedLanguageModel final : public SystemLanguageModel {
public:
    struct Reply {
        double delaySeconds = 0;
        std::optional<QString> text;  // nothing: the call fails
    };

    LanguageModelAvailability availability() const override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return availabilityValue;
    }
    std::shared_ptr<LanguageModelSession> makeSession(const QString &instructions) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        auto session = std::make_shared<ScriptedSession>(*this, instructions);
        sessions.push_back(session);
        return session;
    }

    LanguageModelAvailability availabilityValue = LanguageModelAvailability::availableNow();
    // Answers every prompt; by default the prompt comes back at once, as if nothing needed cleaning.
    std::function<Reply(const QString &prompt)> script = [](const QString &prompt) { return Reply{0, prompt}; };
    std::vector<std::shared_ptr<ScriptedSession>> sessions;
};

}  // namespace sorvin::test
