/*
 * Turns computed statistics into the texts and proportions a pane displays, so that the view needs
 * no arithmetic or wording of its own for them. make first settles whether there is anything to
 * show: an empty history yields just a caption, otherwise tiles, app rows and timing rows are
 * filled in display order. barWidth later converts an app row's share into a width once the
 * track's size is known.
 */
#include "settings/InsightsPaneModel.h"

#include "platform/NumberFormats.h"
#include "settings/CountText.h"

#include <algorithm>

namespace sorvin {
namespace {

using formats::groupedInteger;

using countText::counted;

QString dictations(std::int64_t count) { return counted(count, QStringLiteral("dictation"), QStringLiteral("dictations")); }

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

    // Whole pages, rounded down. The smaller case is taken out first, so the page count is at
    // least 1.
    m.tiles[0] = {groupedInteger(data.totalWords), QStringLiteral("Words dictated"),
                  data.totalWords < wordsPerPage
                      ? QStringLiteral("Just getting started")
                      : QStringLiteral("\u2248 ") +
                            counted(data.totalWords / wordsPerPage, QStringLiteral("page of text"), QStringLiteral("pages of text")),
                  data.trendBadge};
    m.tiles[1] = {groupedInteger(data.totalDictations), QStringLiteral("Dictations"),
                  QStringLiteral("\u2248 ") + counted(data.avgWordsPerDictation, QStringLiteral("word each"), QStringLiteral("words each")),
                  std::nullopt};
    // The dash stands for no cleaned dictation at all. A small share can still round to 0%: 1 of
    // 300 does.
    const bool anyCleaned = data.cleanedCount >= 1;
    m.tiles[2] = {anyCleaned ? formats::plainInteger(data.cleanedPercent) + u'%' : QStringLiteral("\u2014"),
                  QStringLiteral("Cleaned by AI"),
                  anyCleaned ? counted(data.wordsTrimmed, QStringLiteral("filler word trimmed"), QStringLiteral("filler words trimmed"))
                             : QStringLiteral("No cleaned dictations yet"),
                  std::nullopt};

    // The list is sorted, so its first app has the most words and the others are measured against
    // it: 200 and 50 words give shares of 1 and 0.25. The floor of 1 prevents a division by zero
    // when no app has words.
    const std::int64_t topWords = data.topApps.empty() ? 1 : std::max<std::int64_t>(data.topApps.front().words, 1);
    for (const InsightsData::AppUsage &app : data.topApps)
        m.apps.push_back({app.name, app.bundleId, counted(app.words, QStringLiteral("word"), QStringLiteral("words")),
                          double(app.words) / double(topWords)});

    for (const InsightsData::EngineStat &engine : data.engineStats)
        m.timings.push_back({engine.name, dictations(engine.count), countText::seconds(engine.medianSeconds) + QStringLiteral(" median transcribe")});
    // Follows the engines, and is left out when no record carries a cleanup time.
    if (data.cleanupTimedCount >= 1)
        m.timings.push_back({QStringLiteral("Cleanup"), dictations(data.cleanupTimedCount),
                             countText::seconds(data.medianCleanupSeconds) + QStringLiteral(" median cleanup")});

    m.showsHistoryOffNote = !historyEnabled;
    return m;
}

// Never narrower than minimumBar, so even a share of 0 keeps a bar.
double InsightsPaneModel::barWidth(double trackWidth, double share) { return std::max(trackWidth * share, minimumBar); }

}  // namespace sorvin
