/*
 * Downloads, loads and shares one Parakeet model, and turns its recognitions into trimmed text
 * with timed words. transcribe() and startStream() both get their transcriber from loadManager(),
 * which returns the held one, joins a running load or starts one; each then makes a decoder state
 * of its own. Results pass through recognised(), which adds word timings when they agree with the
 * text. A failure that points to a bad model sets `damage`, and isUsable() is then false until a
 * new download, a successful load or a recheck that finds the files gone clears it.
 */
#include "speech/ParakeetService.h"

#include "speech/ModelServiceSupport.h"

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "speech/SpeechError.h"

#include <QRegularExpression>

namespace sorvin {

namespace {

const Logger &parakeetLog()
{
    static const Logger logger("Parakeet");
    return logger;
}

// Lower-cased, only letters and numbers kept.
QString normalised(const QString &word)
{
    // "Don't" becomes "dont", "3.5" becomes "35" and a lone dash becomes empty. Going by code
    // point judges a letter beyond U+FFFF as a whole and not as two surrogates.
    QString out;
    for (char32_t c : word.toLower().toUcs4()) {
        if (QChar::isLetterOrNumber(c))
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

}  // namespace

ParakeetService::ParakeetService(ParakeetSpeechPackage &package)
    : m_package(package), m_self(std::make_shared<ParakeetService *>(this))
{
    isDownloaded = modelsOnDisk();
}

ParakeetService::~ParakeetService() = default;

bool ParakeetService::modelsOnDisk() const
{
    return m_package.modelsExist(m_package.defaultModelFolder());
}

// Damage stays when the files are still there, because their presence does not show that they
// load.
void ParakeetService::recheckModelOnDisk()
{
    isDownloaded = modelsOnDisk();
    // Files gone are no longer damaged: they are missing.
    if (!isDownloaded.get())
        damage = std::nullopt;
}

QString ParakeetService::describe(const std::exception_ptr &error) { return describeError(error); }

Task<void> ParakeetService::download()
{
    // downloadProgress doubles as the running flag. It is set below before the first wait, so a
    // second call made meanwhile returns here.
    if (downloadProgress.get())
        co_return;
    lastError = std::nullopt;
    downloadSize = std::nullopt;
    downloadProgress = 0.0;
    // The models and the transcriber in memory go together with the files: loadManager() would
    // otherwise return the old transcriber or build a new one from the old models.
    if (damage.get()) {
        m_package.removeModels();
        m_models.reset();
        m_manager.reset();
        isDownloaded = modelsOnDisk();
        damage = std::nullopt;
    }
    // A stop request cannot be taken back, so a source left from a cancelled download would stop
    // this one at once.
    m_downloadStop = std::stop_source();
    const std::stop_token stop = m_downloadStop.get_token();

    std::exception_ptr failure;
    try {
        std::weak_ptr<ParakeetService *> weak = m_self;
        auto onProgress = [weak](DownloadProgress step) {  // named: see platform/README
            if (auto self = weak.lock())
                (*self)->publishDownloadProgress(step);
        };
        const QString folder = co_await m_package.downloadModels(std::move(onProgress), stop);
        // Loading is part of the download: files that arrive but do not load are reported as a
        // failed download. The set is kept so that loadManager() can use it without reading the
        // disk again.
        m_models = co_await m_package.loadModels(folder);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared on success and failure alike; progress steps still queued for the main thread are
    // dropped once this is empty.
    downloadProgress = std::nullopt;
    downloadSize = std::nullopt;
    if (failure) {
        // A stop is the user's own doing and shows no error. The disk is still checked, since this
        // attempt may have changed what is there.
        if (!stop.stop_requested())
            lastError = QStringLiteral("Could not download the Parakeet model: ") + describe(failure);
        isDownloaded = modelsOnDisk();
        co_return;
    }
    isDownloaded = modelsOnDisk();
    // A later preparation reports what goes wrong here.
    try {
        co_await loadManager();
    } catch (...) {
    }
}

void ParakeetService::publishDownloadProgress(DownloadProgress step)
{
    postDownloadProgress(std::weak_ptr<ParakeetService *>(m_self), step);
}

void ParakeetService::preloadIfDownloaded()
{
    // Asks isUsable() and not just isDownloaded, so a model marked as damaged is not loaded again
    // in the background.
    if (isUsable())
        preloadInBackground(std::weak_ptr<ParakeetService *>(m_self), &ParakeetService::loadManager);
}

// Static, with all it needs passed in, so the load itself touches no member of the service;
// loadManager() stores the result. Without a held set the models are read from the default folder.
// The transcriber is returned after initialize() has ended, so callers get one that is ready.
Task<std::shared_ptr<ParakeetTranscriber>> ParakeetService::makeTranscriber(ParakeetSpeechPackage *package,
                                                                           std::shared_ptr<ParakeetModels> held)
{
    std::shared_ptr<ParakeetModels> models = std::move(held);
    if (!models)
        models = co_await package->loadModelsFromDefaultFolder();
    std::shared_ptr<ParakeetTranscriber> transcriber = package->createTranscriber();
    co_await transcriber->initialize(models);
    co_return transcriber;
}

Task<std::shared_ptr<ParakeetTranscriber>> ParakeetService::loadManager()
{
    if (m_manager)
        co_return m_manager;
    // The task is copied out of the slot because awaitSharedLoad() clears the slot when the load
    // ends, while this caller may still be waiting on it.
    if (m_loadTask) {
        // Another caller's load: share its outcome, store nothing.
        const Task<std::shared_ptr<ParakeetTranscriber>> shared = *m_loadTask;
        co_return co_await shared;
    }
    // A set held in memory is used even when the disk test says otherwise.
    if (!isDownloaded.get() && !m_models)
        throw SpeechError(SpeechError::Kind::modelNotDownloaded, QStringLiteral("The Parakeet model is not downloaded."),
                          SpeechError::Origin::parakeet);

    const Task<std::shared_ptr<ParakeetTranscriber>> task = makeTranscriber(&m_package, m_models);
    // Files on disk that do not load are damaged: the plan stops counting on them and the
    // Languages pane offers to download them again.
    const auto loadFailed = [this](std::exception_ptr failure) {
        // With m_models held the load did not read the disk, so its failure says nothing about the
        // files.
        if (!m_models)
            markDamaged(describe(failure));
    };
    const std::shared_ptr<ParakeetTranscriber> transcriber = co_await awaitSharedLoad(m_loadTask, task, loadFailed);
    // A successful load disproves an earlier mark. A mark made while m_manager is held stays,
    // because the early return above skips this line.
    damage = std::nullopt;
    m_manager = transcriber;
    co_return transcriber;
}

Task<std::pair<QString, std::vector<TimedWord>>> ParakeetService::transcribe(std::vector<float> samples)
{
    const std::shared_ptr<ParakeetTranscriber> manager = co_await loadManager();
    const int layers = co_await manager->decoderLayerCount();
    // Each recording gets a new state, so nothing decoded in an earlier one carries over.
    const std::shared_ptr<ParakeetDecoderState> state = co_await manager->makeDecoderState(layers);
    const ParakeetRecognition result = co_await manager->transcribe(std::move(samples), state);
    co_return recognised(result);
}

Task<std::shared_ptr<ParakeetStream>> ParakeetService::startStream()
{
    const std::shared_ptr<ParakeetTranscriber> manager = co_await loadManager();
    const int layers = co_await manager->decoderLayerCount();
    const std::shared_ptr<ParakeetDecoderState> state = co_await manager->makeDecoderState(layers);
    co_return co_await manager->startStream(state);
}

Task<std::pair<QString, std::vector<TimedWord>>> ParakeetService::finishStream(std::shared_ptr<ParakeetStream> stream)
{
    const ParakeetRecognition result = co_await stream->finish();
    co_return recognised(result);
}

std::pair<QString, std::vector<TimedWord>> ParakeetService::recognised(const ParakeetRecognition &result) const
{
    const QString text = result.text.trimmed();
    // A result without token timings gives an empty list, and the text is returned without words.
    std::vector<TimedWord> words = wordTimings(result.tokenTimings.value_or(std::vector<ParakeetTokenTiming>{}), text);
    return {text, std::move(words)};
}

void ParakeetService::markDamaged(const QString &reason) { publishDamage(damage, parakeetLog(), "Parakeet", reason); }

bool ParakeetService::noteDamage(const std::exception_ptr &error)
{
    // The model stays loaded (a load would only find the same weights); a download replaces it.
    const std::optional<QString> reason = damageReason<ParakeetModelDamagedError>(error);
    if (reason)
        markDamaged(*reason);
    return reason.has_value();
}

QString ParakeetService::recordTranscriptionFailure(const std::exception_ptr &error)
{
    // Comes first but does not change the message: lastError is set whether or not the model was
    // marked.
    noteDamage(error);
    lastError = QStringLiteral("Parakeet transcription failed: ") + describe(error);
    return *lastError.get();
}

// All or nothing. Merged words "Hello" and "world" agree with the text "Hello, world." and are
// returned; "twenty" and "five" against "twenty-five" are two words against one, "twentyfive", so
// no timings are given.
std::vector<TimedWord> ParakeetService::wordTimings(const std::vector<ParakeetTokenTiming> &tokens,
                                                   const QString &text) const
{
    const std::vector<ParakeetMergedWord> merged = m_package.mergeTokenTimings(tokens);
    if (merged.empty())
        return {};
    std::vector<TimedWord> timed;
    timed.reserve(merged.size());
    QStringList reconstructed;
    for (const ParakeetMergedWord &w : merged) {
        // The word keeps its original spelling, and the gap starts at 0 for later measuring. A
        // word of punctuation alone is kept here but left out of the comparison.
        timed.push_back(TimedWord{w.text, w.start, w.end, 0});
        if (QString n = normalised(w.text); !n.isEmpty())
            reconstructed << n;
    }
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    QStringList transcript;
    for (const QString &piece : text.split(whitespace, Qt::SkipEmptyParts)) {
        if (QString n = normalised(piece); !n.isEmpty())
            transcript << n;
    }
    if (reconstructed == transcript)
        return timed;
    // Equal counts in this message mean that the words themselves or their order differ, not their
    // number.
    parakeetLog().info("word timings dropped: %ld reconstructed words disagree with %ld transcript words",
               long(reconstructed.size()), long(transcript.size()));
    return {};
}

}  // namespace sorvin
