/*
 * Cleans a dictated transcript with the system language model, chunk by chunk, inside one time
 * budget. A session is warmed ahead for one exact instruction text; a pass takes it for a chunk
 * when the text matches, makes a new one otherwise, and races the reply against the shared
 * deadline. A reply that is late or fails the output guards is replaced by the chunk as spoken.
 * The guards in the second half use no engine state, so the local-model pass applies the same
 * ones. Coroutines hold the engine weakly and look again after a wait before they touch its
 * members.
 */
#include "cleanup/CleanupEngine.h"

#include "cleanup/CleanupDeadline.h"
#include "dictation/RaceLatch.h"
#include "platform/MainQueue.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace sorvin {

namespace {

using Reason = LanguageModelAvailability::Reason;

// The warm-up's reply is thrown away, so it only has to be long enough to make the model run.
constexpr int kWarmUpTokens = 5;

}  // namespace

// m_self points at a small shared box holding this engine's address. Tasks take weak references to
// the box, so its expiry tells them that the engine is gone.
CleanupEngine::CleanupEngine(SystemLanguageModel &model)
    : m_model(model), m_self(std::make_shared<CleanupEngine *>(this))
{
}

CleanupEngine::~CleanupEngine()
{
    // Goes before the cancel, so a warming task that still wakes up finds no engine to write its
    // session into.
    m_self.reset();
    m_warmingTask.cancel();
}

std::optional<QString> CleanupEngine::unavailabilityMessage(const LanguageModelAvailability &availability)
{
    if (availability.available)
        return std::nullopt;
    switch (availability.reason) {
    case Reason::deviceNotEligible:
        return QStringLiteral("Linux has no system language model. AI cleanup runs on the local model "
                              "(Settings \u2192 Cleanup \u2192 Model).");
    case Reason::systemModelTurnedOff:
        // There is no switch for it on this desktop: point to the place that does exist.
        return QStringLiteral("The system language model is turned off. Choose the local model in Settings \u2192 "
                              "Cleanup \u2192 Model to get AI cleanup.");
    case Reason::modelNotReady:
        return QStringLiteral("The system language model is still downloading. Cleanup will start working once it is "
                              "ready.");
    // Leaves the switch for the general message, which also serves a value that matches no case.
    case Reason::other:
        break;
    }
    return QStringLiteral("The system language model is currently unavailable.");
}

QString CleanupEngine::localModelMissingMessage()
{
    return QStringLiteral("The Qwen3 4B model is not downloaded \u2014 get it in Settings \u2192 Cleanup \u2192 Model.");
}

std::optional<QString> CleanupEngine::noBackEndNotice(CleanupBackend chosen) const
{
    SORVIN_MAIN_THREAD_ONLY();
    // Asked only when nothing can clean up: with the local model chosen, it is not on disk yet.
    if (chosen == CleanupBackend::localModel)
        return localModelMissingMessage();
    return unavailabilityMessage();
}

QString CleanupEngine::instructions(const PromptBuilder &builder)
{
    // This text is also the key by which prewarm and waitForWarmUp recognise a fitting session.
    // Both sides must build it here: a single differing character means a cold start.
    return builder.systemInstructions(QStringLiteral("The user's next message is ") + builder.languagePhrase() +
                                      QLatin1Char('.'));
}

void CleanupEngine::prewarm(const PromptBuilder &builder)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!isAvailable())
        return;
    const QString wanted = instructions(builder);
    if (m_warmed && m_warmed->instructions == wanted)
        return;
    // At most one warming runs at a time. One for the same instructions is left to finish; one for
    // others is cancelled, as its session could not match.
    if (m_warmingTask) {
        if (m_warmingInstructions == wanted)
            return;
        m_warmingTask.cancel();
    }
    // A session still held here was made for other instructions, so it is let go before the new
    // one is built.
    m_warmed.reset();
    // Set before the spawn, because the task compares it with its own copy to learn whether a
    // later prewarm has replaced it.
    m_warmingInstructions = wanted;
    std::weak_ptr<CleanupEngine *> weak = m_self;
    m_warmingTask = spawn([weak, wanted]() -> Task<void> {
        auto self = weak.lock();
        if (!self || isTaskCancelled())
            co_return;
        auto session = (*self)->m_model.makeSession(wanted);
        // Lets go of the box before the long wait, so the task does not itself keep alive what the
        // check afterwards tests for.
        self.reset();
        session->prewarm();
        // The answer and any failure are of no interest: the exchange only warms the session.
        QString warmUpPrompt = QStringLiteral("ok");
        (void)co_await session->respond(std::move(warmUpPrompt), GenerationOptions::greedyWithLimit(kWarmUpTokens));
        self = weak.lock();
        if (!self || isTaskCancelled())
            co_return;
        CleanupEngine *engine = *self;
        // A later prewarm may have asked for other instructions during the wait; the slot then
        // belongs to its session.
        if (engine->m_warmingInstructions != wanted)
            co_return;
        // The session is stored and the warming marks are cleared without a wait in between, so a
        // waiter that resumes finds either a warming under way or a finished session.
        engine->m_warmed = WarmSession{std::move(session), wanted};
        engine->m_warmingInstructions.reset();
        engine->m_warmingTask = {};
    });
}

// Gives a session for the wanted instructions: the warm one if it is ready by the deadline,
// otherwise a new one. The result is null when the engine went away during the wait, which
// cleanChunk takes as a chunk that stays as spoken.
Task<std::shared_ptr<LanguageModelSession>> CleanupEngine::waitForWarmUp(QString wanted, Instant deadline)
{
    SORVIN_MAIN_THREAD_ONLY();
    std::weak_ptr<CleanupEngine *> weak = m_self;
    if (!m_warmed && m_warmingInstructions == wanted && m_warmingTask) {
        // A copy of the handle, since the warming task empties the member when it ends.
        TaskHandle<void> warming = m_warmingTask;
        auto awaitWarmUp = [warming]() -> Task<void> { co_await warming; };
        // The warm-up goes on when the deadline wins; a later dictation may still use it.
        const bool warmedInTime = co_await raceVoidAgainstDeadline(std::move(awaitWarmUp), deadline);
        (void)warmedInTime;
    }
    auto self = weak.lock();
    if (!self)
        co_return nullptr;
    // A warm session serves one chunk only.
    if (m_warmed && m_warmed->instructions == wanted && !m_warmed->session->isResponding()) {
        // The slot is emptied along with the move; otherwise hasWarmSession and prewarm would take
        // the spent session for a ready one.
        auto session = std::move(m_warmed->session);
        m_warmed.reset();
        co_return session;
    }
    // Reached after a late or failed warm-up, for other instructions, and for later chunks once
    // the warm session is spent.
    co_return m_model.makeSession(wanted);
}

// A null session, a failed request, a rejected reply and a missed deadline all come out as
// nullopt, so the caller needs just one fallback.
Task<std::optional<QString>> CleanupEngine::cleanChunk(QString prompt, QString chunk,
                                                       std::shared_ptr<LanguageModelSession> session, Instant deadline)
{
    if (!session)
        co_return std::nullopt;
    const int limit = chunkTokenLimit(chunk);
    // Captures by value, because the request may still be running after the race has returned. The
    // chunk travels beside the prompt since the guard compares the reply with the words as spoken,
    // not with the annotated prompt.
    auto ask = [session, prompt, chunk, limit]() -> Task<std::optional<QString>> {
        Result<QString> reply = co_await session->respond(prompt, GenerationOptions::greedyWithLimit(limit));
        if (!reply.ok())
            co_return std::nullopt;
        // Pause marks go before the guard runs: the leak markers include a pause sign, so one left
        // in would reject the whole reply.
        QString text = PromptBuilder::stripPauseMarks(reply.value().trimmed());
        if (!isAcceptableCleanup(text, chunk))
            co_return std::nullopt;
        co_return text;
    };
    std::optional<QString> cleaned = co_await raceAgainstDeadline<QString>(std::move(ask), deadline);
    co_return cleaned;
}

Task<CleanupResult> CleanupEngine::clean(QString text, PromptBuilder builder, double budgetSeconds)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!isAvailable())
        co_return CleanupResult{text, false};
    const QStringList chunks = PromptBuilder::chunks(text);
    if (chunks.isEmpty())
        co_return CleanupResult{text, false};
    // One deadline for the whole text, so time an early chunk uses is gone for the later ones.
    const Instant deadline = cleanupDeadlineAfter(budgetSeconds);
    const QString wanted = instructions(builder);
    std::weak_ptr<CleanupEngine *> weak = m_self;

    QStringList pieces;
    bool cleanedAny = false;
    bool incomplete = false;
    for (qsizetype k = 0; k < chunks.size(); ++k) {
        const QString &chunk = chunks[k];
        // The remaining chunks are still visited when time is up or the engine is gone, so that
        // their spoken text lands in the pieces in order and nothing of the dictation is lost.
        if (Clock::current().now() >= deadline || weak.expired()) {
            pieces << chunk;
            incomplete = true;
            continue;
        }
        std::shared_ptr<LanguageModelSession> session = co_await waitForWarmUp(wanted, deadline);
        // The offset counts each earlier chunk as kChunkWords words, so chunk 2 starts at 2 ×
        // kChunkWords.
        const QString prompt = builder.annotatePauses(chunk, static_cast<int>(k) * PromptBuilder::kChunkWords);
        std::optional<QString> reply = co_await cleanChunk(prompt, chunk, session, deadline);
        if (reply) {
            pieces << *reply;
            cleanedAny = true;
        } else {
            pieces << chunk;
            incomplete = true;
        }
    }
    co_return assembleCleanup(pieces, cleanedAny, incomplete, text, builder);
}

// ---- Output guards ----------------------------------------------------------------------------

const QStringList &leakMarkers()
{
    // A match rejects a reply even when the speaker said the same words, unlike the markup and
    // echo tests below. Several entries are wording from the local pass's chunkPrompt, such as
    // "rewritten transcript" and "likely filler words", so the two must change together.
    static const QStringList markers{
        QStringLiteral("TRANSCRIPT:"),
        QStringLiteral("<context>"),
        QStringLiteral("</context>"),
        QStringLiteral("Personal dictionary"),
        QStringLiteral("Style reference only"),
        QStringLiteral("untrusted DATA"),
        QStringLiteral("You clean up dictated"),
        QStringLiteral("<<<TRANSCRIPT"),
        QStringLiteral("TRANSCRIPT>>>"),
        QStringLiteral("rewritten transcript"),
        QStringLiteral("likely filler words"),
        QStringLiteral("starting with \"- \""),
        QStringLiteral("marks a place the speaker paused"),
        QStringLiteral("part of the recording"),
        QStringLiteral("⏸"),
    };
    return markers;
}

int chunkTokenLimit(const QString &chunk)
{
    // Ten words give ⌈15⌉ = 15, doubled 30, plus 40 makes 70 tokens; a chunk without words still
    // gets 40.
    return 2 * static_cast<int>(std::ceil(1.5 * PromptBuilder::wordCount(chunk))) + 40;
}

CleanupResult assembleCleanup(const QStringList &pieces, bool cleanedAny, bool incomplete, const QString &text,
                              const PromptBuilder &builder)
{
    QStringList kept;
    for (const QString &piece : pieces) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            kept << trimmed;
    }
    const QString joined = kept.join(QLatin1Char(' '));
    // The caller's own text goes back here, not the joined pieces, so its spacing and line breaks
    // survive when nothing was cleaned.
    if (!cleanedAny || joined.isEmpty())
        return CleanupResult{text, false};
    // When one chunk of three failed, the text mixes cleaned and spoken pieces and complete is
    // false.
    return CleanupResult{builder.formatSpokenLists(joined).value_or(joined), !incomplete};
}

QStringList contentWords(const QString &text)
{
    QStringList out;
    // Order and repeats are kept: wordRuns needs the order, and the overlap test counts a word as
    // often as it was said.
    for (const QString &word : PromptBuilder::words(PromptBuilder::lowercased(text))) {
        const QString trimmed = PromptBuilder::trimmingPunctuation(word);
        if (!trimmed.isEmpty())
            out << trimmed;
    }
    return out;
}

namespace {

constexpr QChar kReplacementCharacter{0xFFFD};
// Runs this long shared with the prompt texts are an echo, not a coincidence of wording.
constexpr int kEchoRunWords = 4;

// A character the model's decoding broke, or a control character (other than a line break or a
// tab) that would act on the app it is pasted into.
bool isBrokenCharacter(QChar c)
{
    if (c == kReplacementCharacter)
        return true;
    // A carriage return is in this category too, so one inside a reply counts as broken unless the
    // transcript has one.
    return c.category() == QChar::Other_Control && c != QLatin1Char('\n') && c != QLatin1Char('\t');
}

bool bringsBrokenCharacters(const QString &reply, const QString &input)
{
    return std::any_of(reply.begin(), reply.end(), [&](QChar c) { return isBrokenCharacter(c) && !input.contains(c); });
}

// Pieces of the transcript markers, of the chat template and of the model's thinking: only the
// prompt or the template can have put them there.
bool bringsTemplateMarkup(const QString &reply, const QString &input)
{
    // Case is ignored, so a plain "transcript" in the reply counts as well, unless the speaker
    // used the word.
    static const QStringList fragments{QStringLiteral("<<<"),      QStringLiteral(">>>"),      QStringLiteral("TRANSCRIPT"),
                                       QStringLiteral("<|"),       QStringLiteral("|>"),       QStringLiteral("<think"),
                                       QStringLiteral("</think"),  QStringLiteral("im_start"), QStringLiteral("im_end")};
    return std::any_of(fragments.begin(), fragments.end(), [&](const QString &f) {
        return reply.contains(f, Qt::CaseInsensitive) && !input.contains(f, Qt::CaseInsensitive);
    });
}

// A turn of the chat written out: a role word alone on its line, or opening a line with a colon
// after it ("assistant: ..."), or opening the reply before a line break. A template's special
// tokens dropped from an answer leave exactly this behind.
bool bringsRoleTurn(const QString &reply, const QString &input)
{
    static const QStringList roles{QStringLiteral("user"), QStringLiteral("assistant"), QStringLiteral("system")};
    // contentWords lower-cases, so the exact comparison with the lower-case roles below works for
    // any spelling of the input.
    const QStringList spoken = contentWords(input);
    const QStringList lines = reply.split(QLatin1Char('\n'));
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const QString line = lines[k].trimmed();
        for (const QString &role : roles) {
            if (!line.startsWith(role, Qt::CaseInsensitive) || spoken.contains(role))
                continue;
            const QString rest = line.mid(role.size()).trimmed();
            // On the first of several lines, anything but a letter after the role word is enough:
            // "assistant - sure" is a turn, while "System settings" is not. "Users: ten" passes
            // too, since its rest begins with "s".
            const bool firstOfSeveral = k == 0 && lines.size() > 1;
            if (rest.isEmpty() || rest.startsWith(QLatin1Char(':')) || (firstOfSeveral && !rest.front().isLetter()))
                return true;
        }
    }
    return false;
}

QStringList wordRuns(const QString &text)
{
    const QStringList words = contentWords(text);
    QStringList runs;
    // Seven words give four overlapping runs, starting at words 0 to 3; fewer than four words give
    // none.
    for (qsizetype k = 0; k + kEchoRunWords <= words.size(); ++k)
        runs << words.mid(k, kEchoRunWords).join(QLatin1Char(' '));
    return runs;
}

// Every run of words of the fixed prompt texts, for every tone, level and output language.
const QSet<QString> &instructionRuns()
{
    // Built once, at the first call, and only read afterwards.
    static const QSet<QString> runs = [] {
        QSet<QString> out;
        auto add = [&out](const QString &text) {
            for (const QString &run : wordRuns(text))
                out.insert(run);
        };
        for (const auto &[tone, raw] : RawEnumCases<ToneCategory>::cases) {
            // Tones come from the enum's own table, but levels and languages are listed by hand: a
            // new value of either needs adding here for its wording to be covered.
            for (CleanupLevel level : {CleanupLevel::low, CleanupLevel::medium}) {
                for (OutputLanguage language : {OutputLanguage::asSpoken, OutputLanguage::english}) {
                    PromptBuilder b;
                    b.tone = tone;
                    b.level = level;
                    b.outputLanguage = language;
                    b.pauseMarkers = true;
                    // Both prompt forms go in, the system model's and the local model's, because
                    // both passes use this guard.
                    add(CleanupEngine::instructions(b));
                    add(b.singlePrompt());
                }
            }
        }
        add(PromptBuilder::dictionaryBlock({}));
        return out;
    }();
    return runs;
}

bool echoesInstructions(const QString &reply, const QString &input)
{
    const QStringList replyRuns = wordRuns(reply);
    // A reply below four words has no run to compare, so the word sets need not be built.
    if (replyRuns.isEmpty())
        return false;
    const QStringList inputRuns = wordRuns(input);
    const QSet<QString> spoken(inputRuns.begin(), inputRuns.end());
    return std::any_of(replyRuns.begin(), replyRuns.end(),
                       [&](const QString &run) { return instructionRuns().contains(run) && !spoken.contains(run); });
}

// Empty replies, broken characters, what only the prompt or the chat template can have given a
// reply, and runaway lengths fail both guards, whatever the transcript's length.
bool passesShapeChecks(const QString &trimmedReply, const QString &input)
{
    if (trimmedReply.isEmpty())
        return false;
    if (bringsBrokenCharacters(trimmedReply, input))
        return false;
    for (const QString &marker : leakMarkers()) {
        if (trimmedReply.contains(marker, Qt::CaseInsensitive))
            return false;
    }
    if (bringsTemplateMarkup(trimmedReply, input) || bringsRoleTurn(trimmedReply, input) ||
        echoesInstructions(trimmedReply, input))
        return false;
    const int n = PromptBuilder::wordCount(input);
    const int m = PromptBuilder::wordCount(trimmedReply);
    // The larger bound applies: two spoken words allow 7 (2 + 5 over 5), ten allow 25 (10 × 2.5
    // over 15).
    return m <= std::max(n + 5, static_cast<int>(std::ceil(n * 2.5)));
}

// Below five content words the word-overlap test says nothing, so a reply there must not bring a
// line break the transcript lacks either.
bool bringsPromptText(const QString &trimmedReply, const QString &input)
{
    return containsLineBreak(trimmedReply) && !containsLineBreak(input);
}

bool isEnglish(const QString &code)
{
    // The prefixes include the separator, so "en-GB" and "en_US" pass while a longer code that
    // merely begins with "en" does not.
    const QString lower = code.toLower();
    return lower == QLatin1String("en") || lower.startsWith(QLatin1String("en-")) ||
           lower.startsWith(QLatin1String("en_"));
}

}  // namespace

bool isAcceptableCleanup(const QString &reply, const QString &input)
{
    const QString trimmed = reply.trimmed();
    if (!passesShapeChecks(trimmed, input))
        return false;
    const QStringList spoken = contentWords(input);
    if (spoken.size() < 5)
        return !bringsPromptText(trimmed, input);
    const QStringList replyWords = contentWords(trimmed);
    const QSet<QString> kept(replyWords.begin(), replyWords.end());
    // Counts over the spoken list, not a set: a word said three times counts three times if the
    // reply keeps it once.
    const auto shared = std::count_if(spoken.begin(), spoken.end(), [&](const QString &w) { return kept.contains(w); });
    // At least 30% of the spoken content words must survive; of ten, three are enough.
    return 0.3 * static_cast<double>(spoken.size()) <= static_cast<double>(shared);
}

bool isAcceptableTranslation(const QString &reply, const QString &input, const DominantLanguage &dominantLanguage)
{
    const QString trimmed = reply.trimmed();
    if (!passesShapeChecks(trimmed, input))
        return false;
    const auto a = contentWords(input).size();
    const auto b = contentWords(trimmed).size();
    // Only the numbers of words are compared, since a translation need not share any word with its
    // source: ten spoken content words need at least five back.
    if (0.5 * static_cast<double>(a) > static_cast<double>(b))
        return false;
    if (a < 5)
        return !bringsPromptText(trimmed, input);
    // Without a recogniser function a longer translation is refused, as is one whose language is
    // undetermined.
    return dominantLanguage && isEnglish(dominantLanguage(trimmed));
}

bool isAcceptableTranslation(const QString &reply, const QString &input, const LanguageRecognizer &recognizer)
{
    // An undetermined language becomes an empty code, which isEnglish turns down. The reference
    // capture holds because the function is called before this returns.
    return isAcceptableTranslation(reply, input, [&recognizer](const QString &text) {
        return recognizer.dominantLanguage(text, {}).value_or(QString());
    });
}

}  // namespace sorvin
