// Prints how long the Insights statistics take over a long history (50,000 dictations spread over
// two years, several apps and engines): once from records already in memory, and once as the
// pane does it on every drawing, reading the whole history from the store first.

#include "dictation/AppSettings.h"
#include "platform/Calendar.h"
#include "platform/UserDefaults.h"
#include "settings/InsightsData.h"
#include "stores/HistoryStore.h"
#include "stores/ModelContainer.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace sorvin;

namespace {

// Measures the Insights statistics twice over the same generated history. The first part builds
// InsightsData from records in memory five times and keeps the best times. The second saves the
// records, opens the store anew and times one fetch together with the statistics, since that is
// what a drawing costs. sampleRecord derives everything from the index and one shared point in
// time, so both parts see the same data. Only the second part decides the exit code.
double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of this process: on a busy machine the wall time also counts other programs.
double cpuMilliseconds() { return 1000.0 * double(std::clock()) / CLOCKS_PER_SEC; }

// Builds record i without randomness. Apps repeat every 8 records and engines every 3, so all 24
// combinations occur. The last app has an empty name and only an identifier.
std::shared_ptr<DictationRecord> sampleRecord(int i, Date now)
{
    static const char *apps[][2] = {{"Thunderbird", "org.mozilla.Thunderbird"}, {"Kate", "org.kde.kate"},
                                    {"Firefox", "org.mozilla.firefox"},         {"Slack", "com.slack.Slack"},
                                    {"Terminal", "org.gnome.Terminal"},         {"LibreOffice Writer", "libreoffice-writer"},
                                    {"Signal", "org.signal.Signal"},            {"", "org.gnome.gedit"}};
    static const char *engines[] = {"parakeet", "kbWhisper", "apple"};
    // About 70 a day for two years, newest first; some days are skipped.
    const auto age = std::chrono::minutes(i * 15 + (i / 50) * 600);
    const QString raw = QStringLiteral("so um the meeting on thursday is moved to friday at ten and could you send "
                                       "the notes to the whole team before then number %1")
                            .arg(i);
    // Two of three records are cleaned. The engine also depends on i % 3, so the uncleaned ones
    // are exactly those of the first engine.
    const bool cleaned = i % 3 != 0;
    auto record = DictationRecord::make(now - age, QString::fromLatin1(apps[i % 8][0]), QString::fromLatin1(apps[i % 8][1]), raw,
                                        cleaned ? std::optional<QString>(QStringLiteral("The meeting on Thursday is moved to "
                                                                                        "Friday at 10. Could you send the notes "
                                                                                        "to the whole team before then? (%1)")
                                                                             .arg(i))
                                                : std::nullopt,
                                        cleaned, true);
    record->setEngine(QString::fromLatin1(engines[i % 3]));
    // Varies from 0.20 to 1.16 s, and the cleanup time below from 0.80 to 1.84 s. Only cleaned
    // records get a cleanup time.
    record->setTranscribeSeconds(0.2 + 0.01 * (i % 97));
    if (cleaned)
        record->setCleanupSeconds(0.8 + 0.02 * (i % 53));
    return record;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // An argument that is not a number reads as 0 and measures an empty history.
    const int count = argc > 1 ? std::atoi(argv[1]) : 50'000;
    // Read once and used for the records and both statistics, so ages do not shift while the bench
    // runs.
    const Date now = std::chrono::system_clock::now();
    const Calendar calendar = Calendar::current();

    std::vector<std::shared_ptr<DictationRecord>> records;
    records.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        records.push_back(sampleRecord(i, now));

    // The best of a few runs: the first also warms the allocator and the calendar's data.
    double bestMs = 1e9, bestCpuMs = 1e9;
    std::int64_t words = 0;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuMilliseconds();
        const InsightsData data(records, now, calendar);
        // Wall and processor time keep separate minimums, so the two printed figures may come from
        // different runs.
        bestMs = std::min(bestMs, millisecondsSince(start));
        bestCpuMs = std::min(bestCpuMs, cpuMilliseconds() - cpuStart);
        words = data.totalWords;
    }
    std::printf("statistics of %d records in memory (%lld words): %.1f ms (%.1f ms of processor time)\n", count,
                static_cast<long long>(words), bestMs, bestCpuMs);

    QTemporaryDir dir;
    MemoryUserDefaults defaults;
    AppSettings settings(defaults);
    auto container = makeModelContainer(dir.path() + QStringLiteral("/Sorvin"));
    ModelContext &context = container->mainContext();
    for (const auto &record : records)
        context.insert(record);
    // Without a successful save the second part would read back an incomplete history, so the
    // bench stops with exit code 1.
    if (!context.save()) {
        std::fprintf(stderr, "saving the history failed\n");
        return 1;
    }
    // Letting go of the records and opening the same folder again makes the fetch read from the
    // store instead of finding the objects just inserted. The context reference above belongs to
    // the first container and must not be used from here on.
    records.clear();
    container = makeModelContainer(dir.path() + QStringLiteral("/Sorvin"));
    HistoryStore history(settings, container->mainContext());

    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuMilliseconds();
    // Fetching and computing stand in one statement so that both are timed. This runs once, so it
    // is a first reading and not a best of several.
    const InsightsData data(history.fetchAll(), now, calendar);
    // Kept in a variable so that the printed time, the warning and the exit code rest on the same
    // value.
    const double ms = millisecondsSince(start);
    std::printf("one drawing's work, fetchAll and statistics of %lld records: %.1f ms (%.1f ms of processor time; "
                "limit 1000 ms)%s\n",
                static_cast<long long>(data.totalDictations), ms, cpuMilliseconds() - cpuStart,
                ms < 1000.0 ? "" : " - OVER THE LIMIT");
    // Exit code 2 means too slow, as distinct from 1 for a failed save. Exactly 1,000 ms already
    // counts as over the limit.
    return ms < 1000.0 ? 0 : 2;
}
