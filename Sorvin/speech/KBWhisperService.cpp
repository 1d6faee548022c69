#include "speech/KBWhisperService.h"

#include "speech/ModelServiceSupport.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "speech/SpeechError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>
#include <cstdint>

namespace sorvin {

namespace {

const Logger &kbWhisperLog()
{
    static const Logger logger("KBWhisper");
    return logger;
}

// A duration as the log shows it: "1.25 seconds".
QByteArray durationText(Duration d)
{
    return (QString::number(toSeconds(d), 'g', 9) + QStringLiteral(" seconds")).toUtf8();
}

}  // namespace

const QStringList &KBWhisperService::modelFiles()
{
    static const QStringList files{QStringLiteral("config.json"), QStringLiteral("model.safetensors"),
                                   QStringLiteral("tokenizer.json")};
    return files;
}

KBWhisperService::KBWhisperService(WhisperRuntime &runtime, QString downloadBase)
    : m_runtime(runtime), m_downloadBase(std::move(downloadBase)), m_self(std::make_shared<KBWhisperService *>(this))
{
    refresh();
}

KBWhisperService::~KBWhisperService() = default;

QString KBWhisperService::defaultDownloadBase()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Sorvin/KBWhisper"));
}

QString KBWhisperService::modelFolder() const
{
    return QDir(m_downloadBase).filePath(QStringLiteral("models/") + QLatin1String(modelRepository));
}

QString KBWhisperService::tokenizerFile() const
{
    return QDir(modelFolder()).filePath(QStringLiteral("tokenizer.json"));
}

bool KBWhisperService::modelOnDisk() const
{
    const QDir folder(modelFolder());
    // The weights and their config first, in order, stopping at the first one missing; then the tokenizer.
    for (const QString &name : {QStringLiteral("config.json"), QStringLiteral("model.safetensors")}) {
        if (!QFileInfo(folder.filePath(name)).isFile())
            return false;
    }
    return QFileInfo(tokenizerFile()).isFile();
}

void KBWhisperService::refresh()
{
    SORVIN_MAIN_THREAD_ONLY();
    isDownloaded = modelOnDisk();
    if (!isDownloaded.get())
        damage = std::nullopt;
}

QString KBWhisperService::describe(const std::exception_ptr &error) { return describeError(error); }

WhisperRecognizerConfig KBWhisperService::recognizerConfig() const
{
    WhisperRecognizerConfig c;
    c.modelFolder = modelFolder();
    c.tokenizerFolder = m_downloadBase;
    return c;
}

WhisperDecodingOptions KBWhisperService::transcriptionOptions(const QString &language)
{
    WhisperDecodingOptions o;
    o.language = language;
    o.temperatureFallbackCount = 1;
    o.sampleLength = 224;
    o.suppressBlank = true;
    o.compressionRatioThreshold = 2.4f;
    o.logProbThreshold = -1.0f;
    o.firstTokenLogProbThreshold = -1.5f;
    o.noSpeechThreshold = 0.6f;
    return o;
}

WhisperDecodingOptions KBWhisperService::warmUpOptions()
{
    WhisperDecodingOptions o;
    o.language = QStringLiteral("sv");
    o.temperatureFallbackCount = 5;
    o.sampleLength = 8;
    o.suppressBlank = false;
    return o;
}

std::vector<float> KBWhisperService::warmUpSamples()
{
    std::vector<float> samples(48000);
    std::uint32_t state = 12345;
    for (std::size_t j = 0; j < samples.size(); ++j) {
        const float tone = float(std::sin(2.0 * double(j) * M_PI * 180.0 / 16000.0));
        state = state * 1664525u + 1013904223u;
        const float noise = (float(state >> 8) / 16777216.0f - 0.5f) * 0.1f;
        samples[j] = tone * 0.2f + noise;
    }
    return samples;
}

QString KBWhisperService::joinResults(const std::vector<WhisperResult> &results)
{
    QStringList texts;
    for (const WhisperResult &r : results)
        texts << r.text;
    QString joined = texts.join(QLatin1Char(' '));
    joined.replace(QStringLiteral("  "), QStringLiteral(" "));
    return joined.trimmed();
}

Task<void> KBWhisperService::download()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (downloadProgress.get())
        co_return;
    lastError = std::nullopt;
    downloadSize = std::nullopt;
    downloadProgress = 0.0;
    if (damage.get()) {
        // The download keeps files that look complete: a damaged one would stay.
        for (const QString &name : modelFiles())
            QFile::remove(QDir(modelFolder()).filePath(name));
        m_pipeline.reset();
        refresh();
    }
    m_downloadStop = std::stop_source();
    const std::stop_token stop = m_downloadStop.get_token();

    // Every argument is a named local: temporaries inside a co_await expression are not safe with
    // every compiler.
    const std::weak_ptr<KBWhisperService *> weak = m_self;
    DownloadProgressHandler progress = [weak](DownloadProgress step) {
        if (auto self = weak.lock())
            (*self)->publishDownloadProgress(step);
    };
    const QString repository = QLatin1String(modelRepository);
    const QString revision = QLatin1String(modelRevision);
    const WhisperRecognizerConfig config = recognizerConfig();
    std::exception_ptr failure;
    std::shared_ptr<Pipeline> built;
    try {
        co_await m_runtime.download(m_downloadBase, repository, revision, modelFiles(), progress, stop);
        built = co_await loadModel(&m_runtime, config);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        downloadProgress = std::nullopt;
        downloadSize = std::nullopt;
        if (!stop.stop_requested())
            lastError = QStringLiteral("Could not download the KB-Whisper model: ") + describe(failure);
        refresh();
        co_return;
    }
    m_pipeline = built;
    downloadProgress = std::nullopt;
    downloadSize = std::nullopt;
    refresh();
}

void KBWhisperService::publishDownloadProgress(DownloadProgress step)
{
    postDownloadProgress(std::weak_ptr<KBWhisperService *>(m_self), step);
}

void KBWhisperService::preloadIfDownloaded()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (isUsable())
        preloadInBackground(std::weak_ptr<KBWhisperService *>(m_self), &KBWhisperService::loadPipeline);
}

Task<std::shared_ptr<KBWhisperService::Pipeline>> KBWhisperService::loadModel(WhisperRuntime *runtime,
                                                                             WhisperRecognizerConfig config)
{
    const Instant start = Clock::current().now();
    std::shared_ptr<WhisperRecognizer> kit;
    try {
        kit = co_await runtime->create(config);
    } catch (...) {
        kbWhisperLog().info("Model load took %s", durationText(Clock::current().now() - start).constData());
        throw;
    }

    const Instant warmUpStart = Clock::current().now();
    std::exception_ptr warmUpFailure;
    std::vector<WhisperResult> results;
    std::vector<float> samples = warmUpSamples();
    const WhisperDecodingOptions options = warmUpOptions();
    try {
        results = co_await kit->transcribe(std::move(samples), options);
    } catch (...) {
        warmUpFailure = std::current_exception();
    }
    if (warmUpFailure) {
        kbWhisperLog().error("Warm-up decode failed: %s", describe(warmUpFailure).toUtf8().constData());
        // Weights that compute no numbers fail every recording alike: no model to keep.
        try {
            std::rethrow_exception(warmUpFailure);
        } catch (const WhisperModelDamagedError &) {
            throw;
        } catch (...) {
        }
    } else {
        kbWhisperLog().info("Warm-up decode %s: %f tokens", durationText(Clock::current().now() - warmUpStart).constData(),
                   results.empty() ? -1.0 : results.front().timings.decodingLoops);
    }
    kbWhisperLog().info("Model load took %s", durationText(Clock::current().now() - start).constData());
    co_return std::make_shared<Pipeline>(Pipeline{kit});
}

Task<std::shared_ptr<WhisperRecognizer>> KBWhisperService::loadPipeline()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (m_pipeline)
        co_return m_pipeline->kit;
    if (m_loadTask) {
        // Another caller's load: share its outcome, store nothing.
        const Task<std::shared_ptr<Pipeline>> shared = *m_loadTask;
        co_return (co_await shared)->kit;
    }
    if (!isDownloaded.get())
        throw SpeechError(SpeechError::Kind::modelNotDownloaded,
                          QStringLiteral("The KB-Whisper small model is not downloaded."), SpeechError::Origin::kbWhisper);

    WhisperRuntime *runtime = &m_runtime;
    const WhisperRecognizerConfig config = recognizerConfig();
    // Its own task: a dictation that gives up waiting does not cancel the load.
    const Task<std::shared_ptr<Pipeline>> task =
        spawn([runtime, config]() { return loadModel(runtime, config); }).task();
    // Files on disk that do not load are damaged: the plan stops counting on them and the
    // Languages pane offers to download them again.
    const auto loadFailed = [this](std::exception_ptr failure) { markDamaged(describe(failure)); };
    const std::shared_ptr<Pipeline> pipeline = co_await awaitSharedLoad(m_loadTask, task, loadFailed);
    damage = std::nullopt;
    m_pipeline = pipeline;
    co_return pipeline->kit;
}

Task<QString> KBWhisperService::transcribe(std::vector<float> samples, QString language)
{
    SORVIN_MAIN_THREAD_ONLY();
    const std::shared_ptr<WhisperRecognizer> kit = co_await loadPipeline();
    const WhisperDecodingOptions options = transcriptionOptions(language);
    const std::vector<WhisperResult> results = co_await kit->transcribe(std::move(samples), options);
    if (!results.empty()) {
        const WhisperTimings &t = results.front().timings;
        kbWhisperLog().info("encode %.*f s, %ld tokens in %.*f s", 2, t.encoderSeconds, long(std::lround(t.decodingLoops)), 2,
                   t.decodingLoopSeconds);
    }
    co_return joinResults(results);
}

void KBWhisperService::markDamaged(const QString &reason) { publishDamage(damage, kbWhisperLog(), "KB-Whisper", reason); }

bool KBWhisperService::noteDamage(const std::exception_ptr &error)
{
    // The model stays loaded (a load would only find the same weights); a download replaces it.
    const std::optional<QString> reason = damageReason<WhisperModelDamagedError>(error);
    if (reason)
        markDamaged(*reason);
    return reason.has_value();
}

QString KBWhisperService::recordTranscriptionFailure(const std::exception_ptr &error)
{
    noteDamage(error);
    lastError = QStringLiteral("KB-Whisper transcription failed: ") + describe(error);
    return *lastError.get();
}

}  // namespace sorvin
