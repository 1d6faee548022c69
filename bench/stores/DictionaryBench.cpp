// Prints what the dictionary costs one dictation: reading the replacement pairs of a large
// dictionary and applying them, whole word and without case, to a long transcript.

#include "stores/DictionaryStore.h"
#include "stores/ModelContainer.h"
#include "stores/WholeWord.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

using namespace sorvin;

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Dates for the entries; nothing here waits.
class WallClock final : public Clock {
public:
    Instant now() const override { return Instant(std::chrono::steady_clock::now().time_since_epoch()); }
    Date wallNow() const override { return std::chrono::system_clock::now(); }
    TimerHandle schedule(Instant, std::function<void()>) override { return {}; }
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    WallClock clock;
    Clock::setCurrent(&clock);
    QTemporaryDir dir;
    auto container = makeModelContainer(dir.path() + QStringLiteral("/Sorvin"));
    DictionaryStore dictionary(container->mainContext());
    constexpr int kPairs = 200;
    constexpr int kWords = 300;
    for (int i = 0; i < kPairs; ++i)
        dictionary.learn(QStringLiteral("heard phrase %1").arg(i), QStringLiteral("Term%1").arg(i),
                         DictionaryEntry::Source::corrected);
    for (int i = 0; i < kWords; ++i)
        dictionary.add(QStringLiteral("Word%1").arg(i), DictionaryEntry::Source::manual);

    QStringList words;
    for (int i = 0; i < 2000; ++i)
        words << (i % 50 == 0 ? QStringLiteral("heard phrase %1").arg(i % kPairs) : QStringLiteral("smörgåsbord"));
    const QString transcript = words.join(QLatin1Char(' '));

    auto start = std::chrono::steady_clock::now();
    const std::vector<LearnedPair> pairs = dictionary.replacementPairs();
    std::printf("replacementPairs of %zu pairs among %d entries: %.2f ms\n", pairs.size(), kPairs + kWords,
                millisecondsSince(start));

    start = std::chrono::steady_clock::now();
    QString text = transcript;
    for (const LearnedPair &pair : pairs)
        text = replaceWholeWord(pair.heard, pair.text, text);
    std::printf("applying %zu pairs to a %lld-character transcript: %.1f ms\n", pairs.size(),
                static_cast<long long>(transcript.size()), millisecondsSince(start));
    return text == transcript ? 1 : 0;
}
