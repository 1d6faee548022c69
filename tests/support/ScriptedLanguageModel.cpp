#include "support/ScriptedLanguageModel.h"

namespace sorvin::test {

Task<Result<QString>> ScriptedSession::respond(QString prompt, GenerationOptions opts)
{
    prompts.push_back(prompt);
    options.push_back(opts);
    const ScriptedLanguageModel::Reply reply = m_model.script(prompt);
    ++responding;
    if (reply.delaySeconds > 0)
        co_await sleepFor(seconds(reply.delaySeconds));
    --responding;
    ++finishedReplies;
    if (!reply.text)
        co_return Error::make(QStringLiteral("scripted failure"), QStringLiteral("lm"));
    co_return *reply.text;
}

}  // namespace sorvin::test
