// Prints what term mining costs: the n-gram observations of a 1,000-word dictation, and one
// mining pass (with the prune after it) over a phonetic index of 20,000 rows, the model
// answering at once so that only Sorvin's own work is timed. Both run inside the two-minute
// idle window and must stay far below it.

#include "platform/linux/language/HunspellSpellChecker.h"
#include "platform/linux/language/WordNetLexicalTagger.h"
#include "stores/DictionaryStore.h"
#include "stores/Glossary.h"
#include "stores/ModelContainer.h"
#include "stores/ModelContext.h"
#include "stores/NGramIndex.h"
#include "stores/PhoneticIndexStore.h"
#include "stores/PhoneticKeys.h"
#include "stores/TermMiner.h"
#include "stores/TermProposalStore.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

using namespace sorvin;

namespace {

// Builds reproducible input from a fixed seed and times two parts of term mining on it. First it
// extracts n-gram observations from a generated dictation several times; then it fills a temporary
// store with dictionary entries and phonetic rows and runs the miner over them once, followed by
// the prune. The clock must be installed before the stores are used, and the spell checker and
// tagger are used once before the pass so that their first-use cost stays out of it. The model
// stub replies without suspending, which lets main read the result without an event loop.
double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
// Processor time of the whole process, all threads together. It can be below the wall time when
// the process waits, and above it when several threads work.
double cpuMillisecondsSince(std::clock_t start) { return 1000.0 * double(std::clock() - start) / CLOCKS_PER_SEC; }

// Real time for the stores and the miner. schedule drops its callback and returns an empty handle,
// so nothing timed through this clock ever fires during the bench.
class WallClock final : public Clock {
public:
    Instant now() const override { return Instant(std::chrono::steady_clock::now().time_since_epoch()); }
    Date wallNow() const override { return std::chrono::system_clock::now(); }
    TimerHandle schedule(Instant, std::function<void()>) override { return {}; }
};

// Answers every prompt with NONE and reports itself as loaded. As complete never waits, the model
// adds next to nothing to the measured time.
class InstantModel final : public MiningModel {
public:
    bool isResident() const override { return true; }
    Task<std::optional<QString>> complete(QString, int, std::function<bool()>) override { co_return QStringLiteral("NONE"); }
};

// Split at single spaces, so each string piece but the last must end in one, or two words would
// join. The words are later drawn one by one, so phrases from the text recur only by chance.
const QStringList kWords = QStringLiteral(
    "we deployed the new cube control build to the cluster after lunch and then pushed it to get hub so the team "
    "could review type script changes in the pull request while sea sharp services kept running on the staging "
    "server the dashboard showed latency spikes around noon which we traced to a slow query in post gress that "
    "scanned every row of the orders table instead of using the index so I added one and the graphs went flat "
    "again tomorrow we will look at the cache warming job and the nightly backup script that failed twice")
                               .split(u' ');

QString dictation(int words, std::mt19937 &rng)
{
    QStringList out;
    std::uniform_int_distribution<int> pick(0, int(kWords.size()) - 1);
    for (int i = 0; i < words; ++i) {
        QString w = kWords[pick(rng)];
        // Every 13th word gets a comma and every 29th a full stop, so the text has clause and
        // sentence breaks. In 1,000 words that makes 76 commas and 34 stops.
        if (i % 13 == 12)
            w += u',';
        if (i % 29 == 28)
            w += u'.';
        out << w;
    }
    return out.join(u' ');
}

// A nonsense word, so that rows do not all collapse onto a few keys.
QString syllables(std::mt19937 &rng)
{
    static const char *const parts[] = {"ka", "lo", "mir", "zen", "tor", "vik", "sa", "bel", "dru", "fen", "gal", "hux"};
    // The upper bound 11 is the last index of parts and has to follow its length. Two or three
    // syllables from 12 allow at most 144 + 1,728 = 1,872 different words.
    std::uniform_int_distribution<int> part(0, 11), count(2, 3);
    QString w;
    for (int i = count(rng); i > 0; --i)
        w += QLatin1String(parts[part(rng)]);
    return w;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    WallClock clock;
    Clock::setCurrent(&clock);
    // The fixed seed gives the same words and rows on every run, so figures can be compared. All
    // generators below share this one sequence, so an extra draw anywhere changes all data after
    // it.
    std::mt19937 rng(7);

    // ---- Observations of one long dictation -------------------------------------------------
    const QString text = dictation(1000, rng);
    std::vector<double> times;
    size_t observed = 0;
    for (int run = 0; run < 15; ++run) {
        const auto start = std::chrono::steady_clock::now();
        observed = NGramIndex::observations(text, PhoneticLanguage::english).size();
        times.push_back(millisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    // With 15 sorted times, index 7 is the true median. The last one is the slowest, and it
    // usually includes first-use costs because there is no warm-up run.
    std::printf("NGramIndex.observations, 1,000 words (English): median %.2f ms, worst %.2f ms, %zu observations\n",
                times[times.size() / 2], times.back(), observed);

    // ---- One mining pass over 20,000 rows --------------------------------------------------
    QTemporaryDir dir;
    auto container = makeModelContainer(dir.path() + QStringLiteral("/Sorvin"));
    ModelContext &context = container->mainContext();
    MemoryUserDefaults defaults;
    DictionaryStore dictionary(context);
    PhoneticIndexStore index(context, defaults);
    TermProposalStore proposals(context, dictionary, index);
    for (int i = 0; i < 300; ++i)
        dictionary.add(QStringLiteral("Term%1 %2").arg(i).arg(syllables(rng)), DictionaryEntry::Source::manual);

    constexpr int kRows = 20'000;
    constexpr int kFrequent = 3'000;  // rows heard at least four times: the miner's candidates
    const Date now = clock.wallNow();
    std::uniform_int_distribution<int> words(1, 3), age(0, 50);
    for (int i = 0; i < kRows; ++i) {
        // Every fourth row is Swedish, 5,000 in all; the rest are English.
        const PhoneticLanguage language = i % 4 == 0 ? PhoneticLanguage::swedish : PhoneticLanguage::english;
        QStringList phrase;
        // Every third row is built from words of the dictation text, the others from invented
        // ones, each with one to three words.
        for (int w = words(rng); w > 0; --w)
            phrase << (i % 3 == 0 ? kWords[int(rng() % kWords.size())] : syllables(rng));
        auto row = std::make_shared<PhoneticNGram>();
        const QString surface = phrase.join(u' ');
        // The row number makes every key unique. Without it, rows that sound alike would share a
        // key and the index would hold fewer than 20,000 distinct ones.
        row->setKey(phoneticKey(lettersOnly(spokenForm(surface)), language).primary + QString::number(i));
        row->setLanguage(rawValue(language));
        row->setExampleForm(surface);
        row->setWordCount(int(phrase.size()));
        row->setTone(QStringLiteral("code"));
        // The first 3,000 rows get counts from 4 to 10, the rest from 1 to 3. Row 2,999 gets 4 + 3
        // = 7 and row 3,000 gets 1.
        row->setCount(i < kFrequent ? 4 + i % 7 : 1 + i % 3);
        row->setFirstSeen(now - std::chrono::hours(24 * 70));
        // At most 50 days ago, so a row is never last seen before it was first seen 70 days ago.
        row->setLastSeen(now - std::chrono::hours(24 * age(rng)));
        context.insert(row);
    }
    (void)context.save();

    HunspellSpellChecker spellChecker;
    WordNetLexicalTagger tagger;
    InstantModel model;
    const Glossary developer = Glossary::load(QStringLiteral("developer"), {QStringLiteral(SORVIN_SOURCE_DIR)});
    TermMiner miner(index, proposals, dictionary, model, [&] { return developer; },
                    TermMiner::defaultKnownWordTest(spellChecker), &tagger);
    // Uses each language once, so that loading its dictionary is not charged to the mining pass.
    spellChecker.isKnownWord(QStringLiteral("warm"), QStringLiteral("en"));
    spellChecker.isKnownWord(QStringLiteral("varm"), QStringLiteral("sv"));
    const auto taggerStart = std::chrono::steady_clock::now();
    // Timed on its own, because opening the database happens once and would otherwise be counted
    // in the pass.
    tagger.lexicalTags(QStringLiteral("warm up"));
    std::printf("WordNet database, first use: %.0f ms\n", millisecondsSince(taggerStart));

    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    Task<TermMiner::Outcome> pass = miner.run([] { return false; });
    // No event loop runs here, so a pass that suspended would have nothing to resume it. The bench
    // then fails instead of reading a result that is not there.
    if (!pass.isDone()) {
        std::printf("mining pass did not finish at once\n");
        return 1;
    }
    const TermMiner::Outcome outcome = pass.result();
    // Runs before the elapsed times are read in the printf below, so the prune is part of both
    // figures.
    index.prune(clock.wallNow());
    std::printf("Mining pass over %d rows (%d candidates, %zu glossary terms), prune included: %.0f ms wall, "
                "%.0f ms CPU; %d model call(s), %zu added, %zu proposed, %d rejected\n",
                kRows, kFrequent, developer.terms().size(), millisecondsSince(start), cpuMillisecondsSince(cpuStart),
                outcome.modelCalls, outcome.addedWords.size(), outcome.proposedPairs.size(), outcome.rejected);
    return 0;
}
