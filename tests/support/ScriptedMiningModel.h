#pragma once

// A mining model whose answers the test scripts; an answer may take virtual time, during which
// the test can raise the abort probe. Every prompt and token limit is kept.

#include "stores/MiningModel.h"

#include <deque>
#include <vector>

namespace sorvin::test {

class ScriptedMiningModel final : public MiningModel {
public:
    struct Answer {
        std::optional<QString> text;  // nothing: the model cannot answer
        double delaySeconds = 0;
    };

    bool isResident() const override { return resident; }
    Task<std::optional<QString>> complete(QString prompt, int maxTokens, std::function<bool()> isAborted) override
    {
        prompts.push_back(prompt);
        tokenLimits.push_back(maxTokens);
        Answer answer = answers.empty() ? Answer{} : answers.front();
        if (!answers.empty())
            answers.pop_front();
        if (answer.delaySeconds > 0)
            co_await sleepFor(seconds(answer.delaySeconds));
        sawAbort = sawAbort || isAborted();
        co_return answer.text;
    }

    void script(std::initializer_list<const char *> texts)
    {
        for (const char *t : texts)
            answers.push_back({t ? std::optional<QString>(QString::fromUtf8(t)) : std::nullopt});
    }

    bool resident = true;
    std::deque<Answer> answers;
    std::vector<QString> prompts;
    std::vector<int> tokenLimits;
    bool sawAbort = false;
};

}  // namespace sorvin::test
