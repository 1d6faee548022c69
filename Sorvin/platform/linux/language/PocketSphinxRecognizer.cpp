/*
 * Turns audio into text with pocketsphinx, using models found by scanning folders on disk. A
 * session and its decoding thread share one Core: audio enters a locked queue, the thread decodes
 * it chunk by chunk, and results return to the main thread through MainQueue. The thread exists
 * only after start() has obtained a decoder; finishing the input then lets the queue drain, while
 * cancelling leaves the rest unread. Either way the thread returns its decoder to a process-wide
 * pool and ends the session through endOnMain(). The recognizer itself holds just its root folders
 * and scans them again whenever it needs a model.
 */
#include "platform/linux/language/PocketSphinxRecognizer.h"

#include "platform/MainQueue.h"

#include <pocketsphinx.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace sorvin {

namespace {

// Loading a model takes a noticeable moment; decoders are kept per model and reused.
class DecoderPool {
public:
    // Built on first use. Initialising a function-local static is thread-safe, which matters
    // because worker threads and decoding threads both come here.
    static DecoderPool &shared()
    {
        static DecoderPool pool;
        return pool;
    }
    // Hands out an idle decoder for the model if there is one, otherwise loads a new one; null
    // means that the configuration or the load failed. The lock covers only the lookup, so a slow
    // load does not hold up other sessions that take or give back a decoder.
    ps_decoder_t *take(const PocketSphinxRecognizer::Model &m)
    {
        {
            std::lock_guard guard(m_lock);
            // The acoustic folder alone is the key. That is enough as long as it determines the
            // language model and dictionary too, as it does for what models() returns.
            auto &idle = m_idle[m.acoustic];
            if (!idle.empty()) {
                ps_decoder_t *d = idle.back();
                idle.pop_back();
                return d;
            }
        }
        const QByteArray hmm = QFile::encodeName(m.acoustic), lm = QFile::encodeName(m.language),
                         dict = QFile::encodeName(m.dictionary);
        cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(),
                                       "-dict", dict.constData(), "-logfn", "/dev/null", nullptr);
        if (!config)
            return nullptr;
        ps_decoder_t *d = ps_init(config);
        // The decoder keeps its own reference to the configuration, so this one is released
        // whether or not ps_init succeeded.
        cmd_ln_free_r(config);
        return d;
    }
    // The decoder must be between utterances, because its next user begins with ps_start_utt. The
    // decoding thread closes the open utterance before it comes here.
    void give(const PocketSphinxRecognizer::Model &m, ps_decoder_t *d)
    {
        std::lock_guard guard(m_lock);
        m_idle[m.acoustic].push_back(d);
    }

private:
    std::mutex m_lock;
    std::map<QString, std::vector<ps_decoder_t *>> m_idle;
};

// What the decoding thread and the session share.
struct Core {
    // Set before the decoding thread exists and not changed afterwards, so it is read without the
    // lock.
    PocketSphinxRecognizer::Model model;

    // Guards queue, inputFinished and cancelled, which the session and its input write while the
    // decoding thread reads them.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::vector<float>> queue;  // 16 kHz mono samples
    bool inputFinished = false;
    bool cancelled = false;

    // Main thread only.
    SpeechRecognitionSession::ResultHandler onResult;
    SpeechRecognitionSession::EndHandler onEnd;
    bool ended = false;
    bool finalized = false;
    std::vector<Continuation<Status>> finalizeWaiters;

    // Ends the session once; later calls return at the first test. Repeated calls are normal: a
    // cancel during the model load ends the session here, and the thread started after that load
    // still posts its own end.
    void endOnMain(Status finalStatus)
    {
        SORVIN_MAIN_THREAD_ONLY();
        if (ended)
            return;
        ended = true;
        finalized = true;
        // Moved out before the loop, so that a resumed waiter cannot change the vector being
        // walked. The flags are already set by then, so whoever looks at them sees an ended
        // session.
        auto waiters = std::move(finalizeWaiters);
        finalizeWaiters.clear();
        for (auto &w : waiters)
            w.resume(finalStatus);
        if (onEnd)
            onEnd();
    }
};

class Input final : public SpeechAudioInput {
public:
    explicit Input(std::shared_ptr<Core> core) : m_core(std::move(core)) {}
    // Queues a copy of the first plane, at most frameCount samples of it: a plane of 480 samples
    // with a frameCount of 320 adds 320. Audio that arrives after finish() or a cancel is dropped.
    void yield(const AudioBuffer &buffer) override
    {
        if (buffer.frameCount <= 0 || buffer.planes.empty())
            return;
        const auto &plane = buffer.planes.front();
        const auto n = std::min<size_t>(plane.size(), static_cast<size_t>(buffer.frameCount));
        {
            std::lock_guard guard(m_core->lock);
            if (m_core->inputFinished || m_core->cancelled)
                return;
            m_core->queue.emplace_back(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(n));
        }
        // Notified after the lock is released, so the woken thread does not run straight into it.
        m_core->wake.notify_one();
    }
    // Leaves the queue as it is: the decoding thread works off the waiting chunks before it treats
    // the input as over.
    void finish() override
    {
        {
            std::lock_guard guard(m_core->lock);
            m_core->inputFinished = true;
        }
        m_core->wake.notify_one();
    }

private:
    std::shared_ptr<Core> m_core;
};

// Usable both during an utterance and after its end. The decoder owns the text and may return null
// when it has no words, so the text is copied and null becomes an empty string.
QString hypothesis(ps_decoder_t *d)
{
    int32 score = 0;
    const char *hyp = ps_get_hyp(d, &score);
    return hyp ? QString::fromUtf8(hyp).trimmed() : QString();
}

// Pocketsphinx writes the dictionary's words: lower case, no punctuation. The recognisers the
// rest of the program is written for give sentences, so a dictation starts with a capital and
// ends with a full stop unless the words already do.
QString capitalised(QString text)
{
    if (!text.isEmpty() && text.front().isLower())
        text.front() = text.front().toUpper();
    return text;
}

// Looks at the last character only; the escape in the set is the ellipsis. Empty text does not
// count as ended.
bool endsSentence(const QString &text)
{
    return !text.isEmpty() && QStringView(u".!?\u2026").contains(text.back());
}

// The checks run at delivery, not when the result is produced, so a result still on its way when
// the session ends is dropped. The captured core keeps the handler alive until then.
void post(const std::shared_ptr<Core> &core, SpeechRecognitionResult result)
{
    MainQueue::post([core, result = std::move(result)] {
        if (!core->ended && core->onResult)
            core->onResult(result);
    });
}

// The decoding thread: utterances end at the decoder's own silence detection; the words of an
// ended utterance are final, the running hypothesis is volatile.
void decode(std::shared_ptr<Core> core, ps_decoder_t *decoder)
{
    bool anyFinal = false;
    bool inSpeech = false;
    QString lastVolatile;
    QString lastFinal;
    int chunksSinceHypothesis = 0;
    std::vector<int16> pcm;
    // Gives each text its place after the earlier ones: the first utterance becomes "Hello world",
    // the next " how are you", so final texts can be joined without adding separators.
    auto continued = [&](const QString &text) { return anyFinal ? QStringLiteral(" ") + text : capitalised(text); };
    auto endUtterance = [&] {
        // Ending the utterance completes the search, so the text read afterwards may differ from
        // the last volatile one. An utterance without words posts nothing.
        ps_end_utt(decoder);
        const QString text = hypothesis(decoder);
        if (!text.isEmpty()) {
            // The text is built before anyFinal is set; the other way round the first utterance
            // would get a leading space instead of a capital.
            post(core, {continued(text), true});
            anyFinal = true;
            lastFinal = text;
        }
        lastVolatile.clear();
    };

    // An utterance is open whenever the loop waits for audio, because ps_process_raw needs one.
    ps_start_utt(decoder);
    for (;;) {
        std::vector<float> chunk;
        {
            std::unique_lock guard(core->lock);
            // Cancelling is tested first and so wins over audio still in the queue. The end of
            // input counts only once the queue is empty.
            core->wake.wait(guard, [&] { return core->cancelled || core->inputFinished || !core->queue.empty(); });
            if (core->cancelled)
                break;
            if (core->queue.empty()) {  // input finished and everything analysed
                // Finishing the utterance can take time and needs no shared state, so the lock is
                // released first and a cancel on the main thread does not wait for it.
                guard.unlock();
                endUtterance();
                // The full stop is a result of its own, without a leading space, so "Hello world"
                // turns into "Hello world." when the texts are joined.
                if (anyFinal && !endsSentence(lastFinal))
                    post(core, {QStringLiteral("."), true});
                break;
            }
            chunk = std::move(core->queue.front());
            core->queue.pop_front();
        }
        // Converts to 16-bit samples: 0.5 becomes 16383 and 1.5 is clamped to 32767. Without the
        // clamp, casting a value outside the int16 range would be undefined.
        pcm.resize(chunk.size());
        for (size_t i = 0; i < chunk.size(); ++i)
            pcm[i] = static_cast<int16>(std::clamp(chunk[i], -1.0f, 1.0f) * 32767.0f);
        // The two flags ask for the search to run now and say that this chunk is a piece of an
        // utterance, not the whole of it.
        ps_process_raw(decoder, pcm.data(), pcm.size(), FALSE, FALSE);

        const bool speaking = ps_get_in_speech(decoder);
        // The step from speech to silence closes the utterance and opens the next. During speech a
        // volatile text is due on every fourth chunk: chunks one to three are only decoded, the
        // fourth also reads the hypothesis, which is posted if it has changed.
        if (inSpeech && !speaking) {
            endUtterance();
            ps_start_utt(decoder);
            chunksSinceHypothesis = 0;
        } else if (speaking && ++chunksSinceHypothesis >= 4) {
            chunksSinceHypothesis = 0;
            const QString text = hypothesis(decoder);
            if (!text.isEmpty() && text != lastVolatile) {
                lastVolatile = text;
                post(core, {continued(text), false});
            }
        }
        inSpeech = speaking;
    }
    bool cancelled;
    {
        std::lock_guard guard(core->lock);
        cancelled = core->cancelled;
    }
    if (cancelled)
        ps_end_utt(decoder);
    // The decoder goes back before the end is posted, so a session started from the end handler
    // can find it idle instead of loading the model again.
    DecoderPool::shared().give(core->model, decoder);
    MainQueue::post([core] { core->endOnMain(Status::success()); });
}

// Serves one dictation: m_started is not reset, so start() fails on a second call even after the
// first has ended or failed to load.
class PocketSphinxSession final : public SpeechRecognitionSession {
public:
    explicit PocketSphinxSession(PocketSphinxRecognizer::Model model) : m_core(std::make_shared<Core>())
    {
        m_core->model = std::move(model);
        m_input = std::make_shared<Input>(m_core);
    }
    ~PocketSphinxSession() override { stopThread(); }

    std::optional<AudioFormat> bestAudioFormat() override { return AudioFormat::modelFormat(); }
    std::shared_ptr<SpeechAudioInput> input() override { return m_input; }

    Task<Status> start(ResultHandler onResult, EndHandler onEnd) override
    {
        if (m_started)
            co_return Error::make(QStringLiteral("The speech recogniser is already listening."), QStringLiteral("pocketsphinx"));
        // Set before the first suspension, so a second start() during the model load is refused as
        // well.
        m_started = true;
        m_core->onResult = std::move(onResult);
        m_core->onEnd = std::move(onEnd);
        // The model loads off the main thread; audio yielded meanwhile waits in the queue.
        auto core = m_core;
        auto takeDecoder = [core] { return DecoderPool::shared().take(core->model); };  // named: see platform/README
        ps_decoder_t *decoder = co_await runOnWorker(std::move(takeDecoder));
        // A failed load ends the session too, so the end handler runs before the caller receives
        // the error.
        if (!decoder) {
            core->endOnMain(Status::success());
            co_return Error::make(QStringLiteral("The pocketsphinx model for %1 could not be loaded.").arg(core->model.locale),
                                  QStringLiteral("pocketsphinx"));
        }
        // The thread gets its own shared pointer to the core, which therefore outlives a session
        // dropped while decoding goes on.
        m_thread = std::thread(decode, core, decoder);
        co_return Status::success();
    }

    // Closes the input and waits until the thread has decoded what was queued. Returns at once if
    // the session has ended or was not started.
    Task<Status> finalizeThroughEndOfInput() override
    {
        m_input->finish();
        if (m_core->finalized || !m_started)
            co_return Status::success();
        // Started but without a thread means that the model is still loading; the session is then
        // ended without waiting for it.
        if (!m_thread.joinable()) {
            m_core->endOnMain(Status::success());
            co_return Status::success();
        }
        Continuation<Status> done;
        // The stored copy and the local one stand for the same wait: endOnMain() resumes the copy,
        // which continues the line below.
        m_core->finalizeWaiters.push_back(done);
        co_return co_await done;
    }

    // Sets the flag and returns without waiting for the thread, which notices it at the latest
    // after the chunk in hand and then reports the end. Without a thread nobody else would do so
    // now, so the session ends here.
    Task<void> cancelAndFinishNow() override
    {
        {
            std::lock_guard guard(m_core->lock);
            m_core->cancelled = true;
        }
        m_core->wake.notify_one();
        if (!m_thread.joinable())
            m_core->endOnMain(Status::success());
        co_return;
    }

private:
    // For the destructor. Destroying a joinable std::thread terminates the program, and joining
    // would make the destructor wait for the decoder, so the thread is detached. A thread that has
    // already run to its end is still joinable and goes the same way.
    void stopThread()
    {
        {
            std::lock_guard guard(m_core->lock);
            m_core->cancelled = true;
        }
        m_core->wake.notify_one();
        if (m_thread.joinable())
            m_thread.detach();  // it holds the core and hands its decoder back when done
    }

    std::shared_ptr<Core> m_core;
    std::shared_ptr<Input> m_input;
    std::thread m_thread;
    bool m_started = false;
};

// Package names by locale. The locales listed here count as supported even when no model is on
// disk.
const std::map<QString, QString> &packages()
{
    static const std::map<QString, QString> known{{QStringLiteral("en-US"), QStringLiteral("pocketsphinx-en-us")}};
    return known;
}

// Derives a locale from a folder name: "en_us" and "en-us" give "en-US", "en" stays "en". A second
// part that is not two characters long is left out, and a first part of other than two or three
// characters, as in "model", gives an empty string, which models() skips.
QString bcp47Of(const QString &folderName)
{
    const QStringList parts = QString(folderName).replace(QLatin1Char('_'), QLatin1Char('-')).split(QLatin1Char('-'));
    if (parts.isEmpty() || parts[0].size() < 2 || parts[0].size() > 3)
        return {};
    QString out = parts[0].toLower();
    if (parts.size() > 1 && parts[1].size() == 2)
        out += QLatin1Char('-') + parts[1].toUpper();
    return out;
}

}  // namespace

// Empty parts are skipped: "/a::/b" gives the two roots /a and /b, and a lone ":" gives none, so
// that no model is found.
QStringList PocketSphinxRecognizer::defaultModelRoots()
{
    const QByteArray env = qgetenv("SORVIN_POCKETSPHINX_MODELS");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return {QStringLiteral("/usr/share/pocketsphinx/model")};
}

PocketSphinxRecognizer::PocketSphinxRecognizer(QStringList modelRoots) : m_roots(std::move(modelRoots)) {}

// Roots are searched in the given order and folders by name; the first complete model of a locale
// wins. An incomplete folder is not recorded, so it does not block a complete one for the same
// locale further on.
std::vector<PocketSphinxRecognizer::Model> PocketSphinxRecognizer::models() const
{
    std::vector<Model> out;
    for (const auto &root : m_roots) {
        const QDir dir(root);
        for (const auto &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString locale = bcp47Of(name);
            if (locale.isEmpty() || std::any_of(out.begin(), out.end(), [&](const Model &m) { return m.locale == locale; }))
                continue;
            const QDir folder(dir.filePath(name));
            // The acoustic model is expected in a subfolder named like its parent: for the folder
            // en-us that is en-us/en-us. The language model and dictionary lie beside that
            // subfolder.
            Model m{locale, folder.filePath(name), {}, {}};
            if (!QFileInfo::exists(m.acoustic + QStringLiteral("/mdef")))
                continue;
            // The order is the preference: the first file that exists is taken, the binary form
            // before the plain .lm.
            for (const char *ext : {".lm.bin", ".lm", ".lm.DMP"}) {
                const QString lm = folder.filePath(name + QLatin1String(ext));
                if (QFileInfo::exists(lm)) {
                    m.language = lm;
                    break;
                }
            }
            // For en-us this is cmudict-en-us.dict. Without it the first .dict or .dic file by
            // name is used.
            const QString cmudict = folder.filePath(QStringLiteral("cmudict-") + name + QStringLiteral(".dict"));
            if (QFileInfo::exists(cmudict)) {
                m.dictionary = cmudict;
            } else {
                const auto dicts = folder.entryList({QStringLiteral("*.dict"), QStringLiteral("*.dic")}, QDir::Files, QDir::Name);
                if (!dicts.isEmpty())
                    m.dictionary = folder.filePath(dicts.front());
            }
            if (!m.language.isEmpty() && !m.dictionary.isEmpty())
                out.push_back(m);
        }
    }
    return out;
}

// The locale must match exactly; "en-GB" does not find an "en-US" model.
std::optional<PocketSphinxRecognizer::Model> PocketSphinxRecognizer::model(const QString &locale) const
{
    for (const auto &m : models()) {
        if (m.locale == locale)
            return m;
    }
    return std::nullopt;
}

std::optional<QString> PocketSphinxRecognizer::packageFor(const QString &locale)
{
    const auto it = packages().find(locale);
    return it == packages().end() ? std::nullopt : std::optional(it->second);
}

std::vector<QString> PocketSphinxRecognizer::installedLocales()
{
    std::vector<QString> out;
    for (const auto &m : models())
        out.push_back(m.locale);
    return out;
}

// Installed locales come first, then those that merely have a package. The search keeps an
// installed en-US from being listed twice.
std::vector<QString> PocketSphinxRecognizer::supportedLocales()
{
    std::vector<QString> out = installedLocales();
    for (const auto &[locale, package] : packages()) {
        if (std::find(out.begin(), out.end(), locale) == out.end())
            out.push_back(locale);
    }
    return out;
}

// Gives no installation to run: a null pointer as success means that the model is present, and the
// other outcomes are errors for the user to read.
Task<Result<std::shared_ptr<SpeechModelInstallation>>> PocketSphinxRecognizer::installationRequest(const QString &locale)
{
    if (model(locale))
        co_return std::shared_ptr<SpeechModelInstallation>();  // nothing to install
    if (const auto package = packageFor(locale)) {
        co_return Error::make(QStringLiteral("Sorvin cannot install speech models itself. Install the package %1 "
                                             "with the system's package manager (sudo apt install %1).")
                                  .arg(*package),
                              QStringLiteral("pocketsphinx"));
    }
    co_return Error::make(QStringLiteral("No pocketsphinx model package exists for %1.").arg(locale), QStringLiteral("pocketsphinx"));
}

std::optional<QString> PocketSphinxRecognizer::modelInstallHint(const QString &locale)
{
    std::optional<QString> package = packageFor(locale);
    const QString language = locale.section(QLatin1Char('-'), 0, 0);
    // Runs only when the locale has no package of its own: "en-GB" shares "en" with "en-US" and
    // gets that package, while "de-DE" finds nothing.
    for (auto it = packages().begin(); !package && it != packages().end(); ++it) {
        if (it->first.section(QLatin1Char('-'), 0, 0) == language)
            package = it->second;
    }
    if (!package)
        return std::nullopt;
    return QStringLiteral("install the package %1 (sudo apt install %1)").arg(*package);
}

// Null when no model for the locale is installed. The decoder is not loaded here but in the
// session's start().
std::shared_ptr<SpeechRecognitionSession> PocketSphinxRecognizer::makeSession(const QString &locale)
{
    auto m = model(locale);
    if (!m)
        return nullptr;
    return std::make_shared<PocketSphinxSession>(std::move(*m));
}

void PocketSphinxRecognizer::install()
{
    // Static, so the pointer passed on stays valid until the program exits. The model roots, and
    // with them the environment variable, are read on the first call.
    static PocketSphinxRecognizer recognizer;
    SystemSpeechRecognizer::setCurrent(&recognizer);
}

}  // namespace sorvin
