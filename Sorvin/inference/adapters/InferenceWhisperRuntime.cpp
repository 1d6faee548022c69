/*
 * Runs Whisper speech recognition on the CPU runtime behind the platform's interface, and fetches
 * its model files from the hub. download() yields a folder, create() loads a model from such a
 * folder on a worker thread, and the recognizer it returns decodes audio, also on workers.
 * Decodings on one recognizer share a transcriber and take turns through a mutex. Failed runtime
 * results leave as exceptions, with a type of their own for damaged weights.
 */
#include "inference/adapters/InferenceWhisperRuntime.h"

#include "inference/hub/HubClient.h"
#include "inference/whisper/WhisperDecoding.h"
#include <mutex>
#include <stdexcept>

namespace sorvin {

namespace {

using inference::whisper::DecodingOptions;
using inference::whisper::WhisperTranscriber;

[[noreturn]] void failTranscription(const QString &description)
{
    throw std::runtime_error(description.toStdString());
}

// Copies the options field by field. The three flags that transcribe() checks are not carried
// over, so this may be called only after that check has passed.
DecodingOptions toRuntime(const WhisperDecodingOptions &o)
{
    DecodingOptions d;
    d.task = o.translate ? DecodingOptions::Task::translate : DecodingOptions::Task::transcribe;
    d.language = o.language.toStdString();
    d.temperature = o.temperature;
    d.temperatureIncrement = o.temperatureIncrementOnFallback;
    d.maxFallbacks = o.temperatureFallbackCount;
    d.sampleLength = o.sampleLength;
    d.topK = o.topK;
    d.suppressBlank = o.suppressBlank;
    d.skipSpecialTokens = o.skipSpecialTokens;
    d.compressionRatioThreshold = o.compressionRatioThreshold;
    d.logProbThreshold = o.logProbThreshold;
    d.firstTokenLogProbThreshold = o.firstTokenLogProbThreshold;
    d.noSpeechThreshold = o.noSpeechThreshold;
    return d;
}

// Keeps its transcriber in a shared block and not as a plain member, so that a job still decoding
// does not depend on the recognizer's lifetime.
class RuntimeRecognizer final : public WhisperRecognizer {
public:
    explicit RuntimeRecognizer(std::unique_ptr<WhisperTranscriber> transcriber)
        : m_shared(std::make_shared<Shared>(std::move(transcriber)))
    {
    }

    Task<std::vector<WhisperResult>> transcribe(std::vector<float> samples, WhisperDecodingOptions options) override
    {
        // Accepted only with detectLanguage and wordTimestamps off and withoutTimestamps on.
        // Anything else is refused before a job starts, so a caller never gets a result that
        // silently lacks what it asked for.
        if (options.detectLanguage || options.wordTimestamps || !options.withoutTimestamps)
            failTranscription(QStringLiteral("This Whisper runtime decodes without timestamps in a given language only."));
        // Copied to a local for the job to capture. No member is read after the wait, so the
        // recognizer may be dropped while decoding goes on.
        std::shared_ptr<Shared> shared = m_shared;
        const DecodingOptions decoding = toRuntime(options);
        // Named, not a temporary inside the co_await: GCC 12 destroys such a temporary twice.
        auto job = [shared, samples = std::move(samples), decoding]() {
            // Held for the whole decoding. A second call on the same recognizer blocks its worker
            // thread here, not the thread that made the call.
            std::lock_guard lock(shared->mutex);
            return shared->transcriber->transcribe(samples, decoding);
        };
        auto outcome = co_await runOnWorker(std::move(job));
        if (!outcome.ok()) {
            const Error &error = outcome.error();
            // Thrown before the general failure so that a caller can tell damaged weights from a
            // failed decoding by type.
            if (error.domain == u"whisper" && error.code == inference::whisper::kModelNotNumbersCode)
                throw WhisperModelDamagedError(error.description.toStdString());
            failTranscription(error.description);
        }
        const auto &r = outcome.value();
        WhisperResult result;
        result.text = QString::fromUtf8(r.text.data(), qsizetype(r.text.size()));
        result.timings.encoderSeconds = r.timings.encoderSeconds;
        result.timings.decodingLoops = r.timings.decodingLoops;
        result.timings.decodingLoopSeconds = r.timings.decodingLoopSeconds;
        // The interface returns a list; this runtime fills it with one result for the whole audio.
        co_return std::vector<WhisperResult>{result};
    }

private:
    // Mutex and transcriber live together, so whoever keeps the transcriber alive also keeps the
    // lock that guards it.
    struct Shared {
        explicit Shared(std::unique_ptr<WhisperTranscriber> t) : transcriber(std::move(t)) {}
        std::mutex mutex;  // one decoding at a time
        std::unique_ptr<WhisperTranscriber> transcriber;
    };
    std::shared_ptr<Shared> m_shared;
};

}  // namespace

InferenceWhisperRuntime::InferenceWhisperRuntime(QUrl hubEndpoint)
    : m_endpoint(hubEndpoint.isEmpty() ? inference::hub::HubClient::defaultEndpoint() : std::move(hubEndpoint))
{
}

Task<QString> InferenceWhisperRuntime::download(QString downloadBase, QString repository, QString revision,
                                                QStringList files, DownloadProgressHandler progress,
                                                std::stop_token stop)
{
    inference::hub::HubClient client(downloadBase, m_endpoint);
    // Exact names only: a file name is a glob that matches itself.
    QStringList globs;
    // Puts each glob character into a bracket class of its own, which matches just that character:
    // "a*b" becomes "a[*]b" and "x[1]" becomes "x[[]1]". A closing bracket needs no escape once
    // the opening one is wrapped.
    for (const QString &f : files) {
        QString escaped;
        for (QChar c : f)
            escaped += (c == u'*' || c == u'?' || c == u'[') ? QStringLiteral("[") + c + QStringLiteral("]") : QString(c);
        globs << escaped;
    }
    auto folder = co_await client.snapshot(repository, revision, globs, std::move(progress), stop);
    if (!folder.ok())
        failTranscription(folder.error().description);
    co_return folder.value();
}

Task<std::shared_ptr<WhisperRecognizer>> InferenceWhisperRuntime::create(WhisperRecognizerConfig config)
{
    // Converted before the job is made, so the worker has its own copy of the path.
    const std::string folder = config.modelFolder.toStdString();
    auto job = [folder]() { return WhisperTranscriber::load(folder); };
    auto loaded = co_await runOnWorker(std::move(job));
    if (!loaded.ok())
        failTranscription(loaded.error().description);
    co_return std::make_shared<RuntimeRecognizer>(std::move(loaded).value());
}

}  // namespace sorvin
