#include "support/ScriptedLocalModelRuntime.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace sorvin::test {

int64_t ScriptedCaches::trim(int layer, int64_t n)
{
    auto &offset = offsets.at(std::size_t(layer));
    int64_t removed = std::min(n, offset);
    if (layer == shortTrimLayer && removed > 0)
        --removed;
    offset -= removed;
    return removed;
}

std::vector<int32_t> ScriptedLocalModel::tokenize(const QString &text)
{
    std::vector<int32_t> tokens{openToken};
    for (QChar c : text)
        tokens.push_back(int32_t(c.unicode()));
    tokens.push_back(closeToken);
    return tokens;
}

class ScriptedLocalSession final : public LocalModelSession {
public:
    explicit ScriptedLocalSession(ScriptedLocalModel &model) : m_model(model) {}

    Result<std::vector<int32_t>> prepareUser(const QString &text) override
    {
        if (m_model.failPrepare)
            return Error::make(QStringLiteral("The prompt could not be prepared."));
        if (!m_firstPrompt)
            m_firstPrompt = text;
        return ScriptedLocalModel::tokenize(text);
    }

    std::unique_ptr<LocalModelCaches> newCaches() override
    {
        auto caches = std::make_unique<ScriptedCaches>(m_model.layers);
        if (m_model.untrimmableLayer >= 0 && m_model.untrimmableLayer < m_model.layers)
            caches->trimmable[std::size_t(m_model.untrimmableLayer)] = false;
        return caches;
    }

    Result<LocalGeneration> generate(std::vector<int32_t> input, LocalModelCaches &caches,
                                     const LocalGenerationParameters &params,
                                     const std::function<bool()> &goOn) override
    {
        auto &own = dynamic_cast<ScriptedCaches &>(caches);
        ScriptedGenerationCall call{m_firstPrompt.value_or(QString()), input, own.offsets.empty() ? 0 : own.offsets[0],
                                    params};
        const ScriptedReply reply = m_model.replyFor(call);
        if (reply.fail)
            return Error::make(QStringLiteral("The token iterator could not be made."));
        for (auto &offset : own.offsets)
            offset += int64_t(input.size());
        m_model.waitIfHeld(reply);

        int wanted = reply.tokens >= 0 ? reply.tokens : int(reply.text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
        if (params.maxTokens)
            wanted = std::min(wanted, *params.maxTokens);
        LocalGeneration g;
        g.promptSeconds = 0.0134;
        g.generateSeconds = 0.25;
        bool stopped = false;
        for (int i = 0; i < wanted && !stopped; ++i) {
            for (auto &offset : own.offsets)
                offset += 1;
            ++g.generatedTokens;
            stopped = !goOn();
        }
        g.output = stopped ? reply.text.left(reply.text.size() / 2) : reply.text;
        return g;
    }

    Status prefill(const std::vector<int32_t> &tokens, LocalModelCaches &caches) override
    {
        auto &own = dynamic_cast<ScriptedCaches &>(caches);
        for (auto &offset : own.offsets)
            offset += int64_t(tokens.size());
        m_model.prefilledTokens += int64_t(tokens.size());
        return Status::success();
    }

private:
    ScriptedLocalModel &m_model;
    std::optional<QString> m_firstPrompt;
};

void ScriptedLocalModel::perform(const std::function<void(LocalModelSession &)> &body)
{
    std::lock_guard lock(m_performLock);
    ScriptedLocalSession session(*this);
    body(session);
}

ScriptedReply ScriptedLocalModel::replyFor(const ScriptedGenerationCall &call)
{
    {
        std::lock_guard lock(m_lock);
        m_calls.push_back(call);
    }
    return script ? script(call) : ScriptedReply{};
}

void ScriptedLocalModel::waitIfHeld(const ScriptedReply &reply)
{
    if (!reply.hold)
        return;
    std::unique_lock lock(m_lock);
    m_release = false;
    m_holding = true;
    m_released.wait(lock, [this] { return m_release; });
    m_holding = false;
}

void ScriptedLocalModel::releaseHeld()
{
    std::lock_guard lock(m_lock);
    m_release = true;
    m_released.notify_all();
}

std::vector<ScriptedGenerationCall> ScriptedLocalModel::calls() const
{
    std::lock_guard lock(m_lock);
    return m_calls;
}

QString ScriptedLocalModelRuntime::localLocation(const QString &downloadBase, const QString &repositoryId) const
{
    return QDir(downloadBase).filePath(QStringLiteral("models/") + repositoryId);
}

void ScriptedLocalModelRuntime::writeFiles(const QString &folder, const QStringList &names)
{
    QDir().mkpath(folder);
    for (const QString &name : names) {
        QFile f(QDir(folder).filePath(name));
        if (f.open(QIODevice::WriteOnly))
            f.write("{}");
    }
}

LocalModelRuntime::LoadResult ScriptedLocalModelRuntime::outcome(bool isDownload)
{
    const std::optional<QString> &error = isDownload ? downloadError : loadError;
    if (error)
        return Error::make(*error);
    std::shared_ptr<ScriptedLocalModel> model = nextModel ? nextModel : std::make_shared<ScriptedLocalModel>();
    return std::shared_ptr<LocalModel>(model);
}

Task<LocalModelRuntime::LoadResult> ScriptedLocalModelRuntime::loadFolder(QString folder)
{
    ++loadCount;
    loadedFolders.push_back(folder);
    if (holdLoads) {
        auto held = std::make_shared<Held>();
        m_held.push_back(held);
        co_await held->gate;
    }
    co_return outcome(false);
}

Task<LocalModelRuntime::LoadResult> ScriptedLocalModelRuntime::download(QString downloadBase, QString repositoryId,
                                                                        QString revision,
                                                                        DownloadProgressHandler progress,
                                                                        std::stop_token stop)
{
    (void)revision;
    ++downloadCount;
    lastProgress = progress;
    for (const DownloadProgress &step : downloadProgressSteps)
        progress(step);
    if (holdDownloads) {
        auto held = std::make_shared<Held>();
        m_held.push_back(held);
        std::stop_callback resume(stop, [this, i = m_held.size() - 1] { release(i); });
        co_await held->gate;
    }
    if (stop.stop_requested())
        co_return Error::make(QStringLiteral("The download was cancelled."));
    LoadResult result = outcome(true);
    if (result.ok())
        writeFiles(localLocation(downloadBase, repositoryId), downloadedFiles);
    co_return result;
}

void ScriptedLocalModelRuntime::release(std::size_t i)
{
    auto held = m_held.at(i);
    if (held->released)
        return;
    held->released = true;
    held->gate.resume(true);
}

}  // namespace sorvin::test
