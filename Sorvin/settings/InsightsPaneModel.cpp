#include "settings/InsightsPaneModel.h"

#include <QLocale>

#include <algorithm>
#include <charconv>

namespace sorvin {
namespace {

QString grouped(std::int64_t value) { return QLocale().toString(qlonglong(value)); }

QString oneDecimal(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

QString dictations(std::int64_t count) { return grouped(count) + QStringLiteral(" dictations"); }

}  // namespace

InsightsPaneModel InsightsPaneModel::make(const InsightsData &data, bool historyEnabled)
{
    InsightsPaneModel m;
    m.isEmpty = data.totalDictations == 0;
    if (m.isEmpty) {
        m.emptyCaption = historyEnabled
                             ? QStringLiteral("Insights are computed from your dictation history. Dictate something and check back.")
                             : QStringLiteral("Insights are computed from your dictation history, which is turned off. "
                                              "Enable it in the History pane.");
        return m;
    }

    m.tiles[0] = {grouped(data.totalWords), QStringLiteral("Words dictated"),
                  data.totalWords < wordsPerPage
                      ? QStringLiteral("Just getting started")
                      : QStringLiteral("\u2248 ") + grouped(data.totalWords / wordsPerPage) + QStringLiteral(" pages of text"),
                  data.trendBadge};
    m.tiles[1] = {grouped(data.totalDictations), QStringLiteral("Dictations"),
                  QStringLiteral("\u2248 ") + grouped(data.avgWordsPerDictation) + QStringLiteral(" words each"), std::nullopt};
    const bool anyCleaned = data.cleanedCount >= 1;
    m.tiles[2] = {anyCleaned ? QString::number(data.cleanedPercent) + u'%' : QStringLiteral("\u2014"),
                  QStringLiteral("Cleaned by AI"),
                  anyCleaned ? grouped(data.wordsTrimmed) + QStringLiteral(" filler words trimmed")
                             : QStringLiteral("No cleaned dictations yet"),
                  std::nullopt};

    const std::int64_t topWords = data.topApps.empty() ? 1 : std::max<std::int64_t>(data.topApps.front().words, 1);
    for (const InsightsData::AppUsage &app : data.topApps)
        m.apps.push_back({app.name, app.bundleId, grouped(app.words) + QStringLiteral(" words"), double(app.words) / double(topWords)});

    for (const InsightsData::EngineStat &engine : data.engineStats)
        m.timings.push_back({engine.name, dictations(engine.count), oneDecimal(engine.medianSeconds) + QStringLiteral(" s median transcribe")});
    if (data.cleanupTimedCount >= 1)
        m.timings.push_back({QStringLiteral("Cleanup"), dictations(data.cleanupTimedCount),
                             oneDecimal(data.medianCleanupSeconds) + QStringLiteral(" s median cleanup")});

    m.showsHistoryOffNote = !historyEnabled;
    return m;
}

double InsightsPaneModel::barWidth(double trackWidth, double share) { return std::max(trackWidth * share, minimumBar); }

}  // namespace sorvin
