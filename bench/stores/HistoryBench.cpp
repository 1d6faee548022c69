// Prints how long the history takes to grow to 50,000 records one save at a time, to open again,
// and to be read back whole (fetchAll must stay under 200 ms).

#include "dictation/AppSettings.h"
#include "platform/UserDefaults.h"
#include "stores/HistoryStore.h"
#include "stores/ModelContainer.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>

using namespace sorvin;

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of this process: on a busy machine the wall time also counts other programs.
double cpuMilliseconds() { return 1000.0 * double(std::clock()) / CLOCKS_PER_SEC; }

std::shared_ptr<DictationRecord> sampleRecord(int i)
{
    const QString raw = QStringLiteral("so the meeting on thursday is moved to friday at ten and could you send "
                                       "the notes to the whole team before then number %1")
                            .arg(i);
    auto record = DictationRecord::make(Date(std::chrono::seconds(1'700'000'000 + i)), QStringLiteral("Thunderbird"),
                                        QStringLiteral("org.mozilla.Thunderbird"), raw,
                                        QStringLiteral("So the meeting on Thursday is moved to Friday at 10. Could you "
                                                       "send the notes to the whole team before then? (%1)")
                                            .arg(i),
                                        true, true);
    record->setEngine(QStringLiteral("parakeet"));
    record->setTranscribeSeconds(0.42);
    record->setCleanupSeconds(1.7);
    record->setMedianGapSeconds(0.12);
    record->setPauseBreakCount(1);
    record->setRejectedBreakSites(0);
    return record;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 50'000;
    // A second argument names a folder to keep between runs; its records are reused.
    QTemporaryDir dir;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : dir.path() + QStringLiteral("/Sorvin");
    MemoryUserDefaults defaults;
    AppSettings settings(defaults);

    {
        auto container = makeModelContainer(folder);
        ModelContext &context = container->mainContext();
        const std::int64_t existing = context.fetchCount<DictationRecord>().valueOr(0);
        const auto start = std::chrono::steady_clock::now();
        for (int i = int(existing); i < count; ++i) {
            context.insert(sampleRecord(i));
            if (!context.save()) {
                std::fprintf(stderr, "save %d failed\n", i);
                return 1;
            }
        }
        const double ms = millisecondsSince(start);
        if (existing < count)
            std::printf("insert %d records, one save each: %.0f ms (%.3f ms per save)\n", int(count - existing), ms,
                        ms / double(count - existing));
    }

    auto openStart = std::chrono::steady_clock::now();
    auto container = makeModelContainer(folder);
    std::printf("open the store again (with its health check): %.1f ms%s\n", millisecondsSince(openStart),
                container->isInMemory() ? " - FELL BACK TO MEMORY" : "");
    HistoryStore history(settings, container->mainContext());

    // The lists are kept until after each measurement, as the panes keep theirs.
    auto fetchStart = std::chrono::steady_clock::now();
    const double cpuStart = cpuMilliseconds();
    auto all = history.fetchAll();
    const double coldMs = millisecondsSince(fetchStart);
    const double coldCpuMs = cpuMilliseconds() - cpuStart;
    std::printf("fetchAll of %zu records after opening: %.1f ms (%.1f ms of processor time; limit 200 ms)%s\n",
                all.size(), coldMs, coldCpuMs, coldMs < 200.0 ? "" : " - OVER THE LIMIT");

    fetchStart = std::chrono::steady_clock::now();
    auto again = history.fetchAll();
    std::printf("fetchAll again, records already loaded: %.1f ms\n", millisecondsSince(fetchStart));
    again.clear();
    fetchStart = std::chrono::steady_clock::now();
    all.clear();
    std::printf("releasing the list: %.1f ms\n", millisecondsSince(fetchStart));

    for (const char *when : {"first", "again"}) {
        fetchStart = std::chrono::steady_clock::now();
        const size_t newest = history.recent(50).size();
        std::printf("recent(%zu), %s: %.2f ms\n", newest, when, millisecondsSince(fetchStart));
    }

    if (argc > 2)
        return coldMs < 200.0 ? 0 : 2;  // a kept folder keeps its records
    fetchStart = std::chrono::steady_clock::now();
    history.clear();
    std::printf("clear %d records (with write-ahead log truncation): %.1f ms\n", count, millisecondsSince(fetchStart));
    return coldMs < 200.0 ? 0 : 2;
}
