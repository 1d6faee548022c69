#pragma once

// Scripted stand-ins for the Whisper runtime, the Parakeet package and the language recogniser,
// shared by the KB-Whisper service and engine tests.

#include "platform/LanguageRecognizer.h"
#include "platform/WhisperRecognizer.h"
#include "speech/ParakeetService.h"
#include "speech/SpeechError.h"
#include "support/BufferedParakeetStream.h"

#include <QDir>
#include <QFile>

#include <deque>
#include <map>
#include <stdexcept>

namespace sorvin::test {

// Writes the files of a downloaded model (any content will do for the disk test).
inline void placeModelFiles(const QString &folder, const QStringList &names)
{
    QDir().mkpath(folder);
    for (const QString &n : names) {
        QFile f(QDir(folder).filePath(n));
        f.open(QIODevice::WriteOnly);
        f.write("{}");
    }
}

class ScriptedWhisperRuntime final : public WhisperRuntime {
public:
    class Recognizer final : public WhisperRecognizer {
    public:
        Recognizer(ScriptedWhisperRuntime &r, int n) : runtime(r), number(n) {}
        Task<std::vector<WhisperResult>> transcribe(std::vector<float> samples, WhisperDecodingOptions options) override
        {
            runtime.calls.push_back({number, samples.size(), options});
            if (runtime.calls.size() == 1 && runtime.warmUpError)
                throw std::runtime_error(runtime.warmUpError->toStdString());
            if (runtime.calls.size() > 1 && runtime.transcribeError)
                throw SpeechError(SpeechError::Kind::other, *runtime.transcribeError);
            if (runtime.calls.size() > 1 && runtime.transcribeDamaged)
                throw WhisperModelDamagedError(runtime.transcribeDamaged->toStdString());
            if (runtime.calls.size() == 1)
                co_return std::vector<WhisperResult>{{QStringLiteral("warm"), {0.1, 8, 0.05}}};
            if (runtime.results.empty())
                co_return std::vector<WhisperResult>{};
            auto next = runtime.results.front();
            runtime.results.pop_front();
            co_return next;
        }
        ScriptedWhisperRuntime &runtime;
        int number;
    };

    struct Call {
        int recognizer;
        std::size_t samples;
        WhisperDecodingOptions options;
    };

    Task<QString> download(QString downloadBase, QString repository, QString revision, QStringList files,
                           DownloadProgressHandler progress, std::stop_token stop) override
    {
        ++downloads;
        lastDownload = {downloadBase, repository, revision};
        lastFiles = files;
        lastProgress = progress;
        for (const DownloadProgress &f : progressSteps)
            progress(f);
        if (holdDownload) {
            gate = Continuation<int>();
            std::stop_callback resume(stop, [this] { gate.resume(0); });
            co_await gate;
        }
        if (stop.stop_requested())
            throw std::runtime_error("The download was cancelled.");
        if (downloadError)
            throw std::runtime_error(downloadError->toStdString());
        const QString folder = downloadBase + QStringLiteral("/models/") + repository;
        filesFoundBeforeDownload.clear();
        for (const QString &name : files)
            if (QFile::exists(QDir(folder).filePath(name)))
                filesFoundBeforeDownload << name;
        placeModelFiles(folder, files);
        co_return folder;
    }

    Task<std::shared_ptr<WhisperRecognizer>> create(WhisperRecognizerConfig config) override
    {
        ++creates;
        configs.push_back(config);
        if (holdCreate) {
            gate = Continuation<int>();
            co_await gate;
        }
        if (createError) {
            const QString e = *createError;
            if (createFailsOnce)
                createError.reset();
            throw std::runtime_error(e.toStdString());
        }
        calls.clear();
        co_return std::make_shared<Recognizer>(*this, creates);
    }

    int downloads = 0, creates = 0;
    QStringList lastDownload, lastFiles;
    QStringList filesFoundBeforeDownload;  // by the last download, in the model's folder
    std::vector<DownloadProgress> progressSteps;
    DownloadProgressHandler lastProgress;  // the last download's, to report more steps while it is held
    bool holdDownload = false, holdCreate = false, createFailsOnce = false;
    std::optional<QString> downloadError, createError, warmUpError, transcribeError;
    std::optional<QString> transcribeDamaged;  // transcriptions fail as a model with damaged weights does
    std::deque<std::vector<WhisperResult>> results;
    std::vector<WhisperRecognizerConfig> configs;
    std::vector<Call> calls;  // of the latest recogniser, its warm-up first
    Continuation<int> gate;
};

// A Parakeet package that transcribes to a scripted text, one timed word per word.
class ScriptedParakeetPackage final : public ParakeetSpeechPackage {
public:
    struct Models final : ParakeetModels {};
    struct State final : ParakeetDecoderState {};
    class Transcriber final : public ParakeetTranscriber {
    public:
        explicit Transcriber(ScriptedParakeetPackage &p) : package(p) {}
        Task<void> initialize(std::shared_ptr<ParakeetModels>) override { co_return; }
        Task<int> decoderLayerCount() override { co_return 1; }
        Task<std::shared_ptr<ParakeetDecoderState>> makeDecoderState(int) override
        {
            co_return std::make_shared<State>();
        }
        Task<ParakeetRecognition> transcribe(std::vector<float>, std::shared_ptr<ParakeetDecoderState>) override
        {
            ++package.transcriptions;
            if (package.transcribeError)
                throw SpeechError(SpeechError::Kind::other, *package.transcribeError);
            ParakeetRecognition r;
            r.text = package.text;
            std::vector<ParakeetTokenTiming> tokens;
            double t = 0.0;
            for (const QString &w : package.text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                tokens.push_back({w, 0, t, t + 0.3, 0.9f});
                t += 0.5;
            }
            r.tokenTimings = tokens;
            co_return r;
        }
        Task<std::shared_ptr<ParakeetStream>> startStream(std::shared_ptr<ParakeetDecoderState> state) override
        {
            auto stream = std::make_shared<BufferedParakeetStream>(*this, std::move(state), package.heardSoFar);
            stream->held = package.holdStreams;
            package.streams.push_back(stream);
            co_return stream;
        }
        ScriptedParakeetPackage &package;
    };

    QString defaultModelFolder() const override { return QStringLiteral("/parakeet"); }
    bool modelsExist(const QString &) const override { return onDisk; }
    Task<QString> downloadModels(DownloadProgressHandler, std::stop_token) override { co_return defaultModelFolder(); }
    void removeModels() override { onDisk = false; }
    Task<std::shared_ptr<ParakeetModels>> loadModels(QString) override { co_return std::make_shared<Models>(); }
    Task<std::shared_ptr<ParakeetModels>> loadModelsFromDefaultFolder() override
    {
        ++loads;
        if (loadError)
            throw std::runtime_error(loadError->toStdString());
        co_return std::make_shared<Models>();
    }
    std::shared_ptr<ParakeetTranscriber> createTranscriber() override { return std::make_shared<Transcriber>(*this); }
    std::vector<ParakeetMergedWord> mergeTokenTimings(const std::vector<ParakeetTokenTiming> &tokens) const override
    {
        std::vector<ParakeetMergedWord> words;
        for (const auto &t : tokens)
            words.push_back({t.token, t.startTime, t.endTime});
        return words;
    }

    bool onDisk = false;
    QString text;
    std::optional<QString> transcribeError, loadError;
    int transcriptions = 0, loads = 0;
    // What streams say they heard before the end, whether their finishing waits to be released,
    // and the streams started.
    QString heardSoFar;
    bool holdStreams = false;
    std::vector<std::shared_ptr<BufferedParakeetStream>> streams;
};

// Tells each text's language from a table; unlisted texts get `fallback`.
class ScriptedLanguageRecognizer final : public LanguageRecognizer {
public:
    std::optional<QString> dominantLanguage(const QString &text, const Hints &hints) const override
    {
        lastHints = hints;
        const auto it = verdicts.find(text);
        return it == verdicts.end() ? fallback : it->second;
    }
    std::map<QString, std::optional<QString>> verdicts;
    std::optional<QString> fallback;
    mutable Hints lastHints;
};

}  // namespace sorvin::test
