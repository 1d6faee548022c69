/*
 * Checks the heatmap from its arithmetic up to its texts. HeatmapGeometry turns a width and a
 * column count into square sizes and maps points back to cells, and its tests use plain numbers.
 * The ActivityHeatmap tests then cover the streak texts and ask a sized widget for tooltips,
 * finding the points to ask about through that same geometry.
 */
#include "InsightsFixtures.h"

#include "settings/ActivityHeatmap.h"
#include "settings/HeatmapGeometry.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

using Cell = HeatmapGeometry::Cell;

TEST(HeatmapGeometry, SquaresFillTheWidthDownToTheirMinimum)
{
    // A column is a square plus a gap of 7, after 41 for the weekday names. At 560 with 20 columns
    // that leaves 560 - 41 - 19 * 7 = 386, or 19.3 a square. At 300 the squares stay at 11, so the
    // grid needs 41 + 220 + 133 = 394. With no columns the divisor is one and there are no gaps:
    // 560 - 41 = 519.
    const struct {
        double width;
        int columns;
        double square, gridWidth;
    } cases[] = {
        {560, 20, 19.3, 560},  // the width the pane starts with
        {700, 20, 26.3, 700},
        {394, 20, 11, 394},  // the last width the squares fill
        {300, 20, 11, 394},  // narrower: the grid runs past the card
        {560, 0, 519, 560},  // no weeks at all still divides by one column
    };
    for (const auto &c : cases) {
        const HeatmapGeometry g(c.width, c.columns);
        EXPECT_NEAR(g.square(), c.square, 1e-9) << c.width;
        EXPECT_NEAR(g.width(), c.gridWidth, 1e-9) << c.width;
    }
    // Seven weekday rows have six gaps between them, so the height is 135.1 + 42 = 177.1.
    EXPECT_NEAR(HeatmapGeometry(560, 20).height(), 7 * 19.3 + 6 * 7, 1e-9);
}

TEST(HeatmapGeometry, APointHitsTheSquareWhoseTopLeftEdgesItIsOn)
{
    // Left and top edges belong to a square, right and bottom edges to the gap after it. That way
    // no point belongs to two squares. The values just 0.001 or 0.01 off an edge pin down which
    // side each edge falls on.
    const auto at = [](double width, double x, double y) { return HeatmapGeometry(width, 20).cellAt({x, y}); };
    const double s = 19.3, pitch = s + 7, left = 41;
    const struct {
        const char *name;
        double width, x, y;
        std::optional<Cell> cell;
    } cases[] = {
        {"first square's corner", 560, left, 0, Cell{0, 0}},
        {"left of the first square", 560, left - 0.01, 0, std::nullopt},
        {"the weekday names", 560, 10, 5, std::nullopt},
        {"a square's right edge is the gap", 560, left + s, 5, std::nullopt},
        {"just inside the right edge", 560, left + s - 0.001, 5, Cell{0, 0}},
        {"the next square's left edge", 560, left + pitch, 5, Cell{1, 0}},
        {"a square's bottom edge is the gap", 560, left + 1, s, std::nullopt},
        {"the next row's top edge", 560, left + 1, pitch, Cell{0, 1}},
        {"the last square's far corner", 560, left + 19 * pitch + s - 0.001, 6 * pitch + s - 0.001, Cell{19, 6}},
        {"past the last column", 560, left + 20 * pitch, 5, std::nullopt},
        {"below the last row", 560, left + 1, 7 * pitch, std::nullopt},
        {"above the grid", 560, left + 1, -0.01, std::nullopt},
        // Whole-number squares: 21 wide, 28 apart.
        {"edge at a whole pitch", 594, 41 + 28 * 7, 28 * 3, Cell{7, 3}},
        {"gap before it", 594, 41 + 28 * 7 - 0.5, 28 * 3, std::nullopt},
        // Smallest squares on a narrow card.
        {"minimum squares", 300, 41 + 18 * 19, 18 * 6 + 10.99, Cell{19, 6}},
    };
    // At width 594 the squares are (594 - 41 - 133) / 20 = 21. The point 196 past the names is
    // exactly seven pitches of 28, so it must give column 7 and not the gap before it. At width
    // 300 the hit at x = 383 lies past the card, and the grid still answers.
    for (const auto &c : cases)
        EXPECT_EQ(at(c.width, c.x, c.y), c.cell) << c.name;
}

TEST(ActivityHeatmap, StreakTextsHaveNoPluralExceptTheLongestDay)
{
    // "1234" stays ungrouped here, unlike the word counts in the tooltips.
    const struct {
        std::int64_t days;
        const char *current, *longest;
    } cases[] = {
        {0, "No active streak", "Longest streak: 0 days"},
        {1, "1 day streak", "Longest streak: 1 day"},
        {2, "2 day streak", "Longest streak: 2 days"},
        {1234, "1234 day streak", "Longest streak: 1234 days"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ActivityHeatmap::streakText(c.days), QString::fromLatin1(c.current));
        EXPECT_EQ(ActivityHeatmap::longestStreakText(c.days), QString::fromLatin1(c.longest));
    }
}

TEST(ActivityHeatmap, TooltipsGroupTheWordsAndNameTheDay)
{
    // A default-made QLocale copies the current default, which is put back after the loop. Later
    // tests in the same process would otherwise format numbers in Swedish.
    const QLocale previous;
    const Date now = stockholm(2025, 1, 15, 12);  // a Wednesday
    InsightsData data(newestFirst({{now, words(1234)}, {now - std::chrono::days(1), QString()}}), now, stockholmCalendar(1));
    // The day as an ISO date, from Stockholm's winter offset.
    const auto dayText = [](Date day) {
        // Stockholm midnight on 15 January is 23:00 UTC on the 14th. Without the added hour the
        // day would be named as the one before.
        const std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(day + std::chrono::hours(1)));
        return QString::asprintf("%d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    };
    ActivityHeatmap heatmap(std::move(data), dayText);
    heatmap.resize(560, heatmap.heightForWidth(560));
    const HeatmapGeometry g = heatmap.geometry();
    // The geometry counts from the grid's corner while tooltips take widget positions, so the
    // grid's origin has to be added.
    const auto centre = [&](int column, int row) { return g.cellRect(column, row).center() + heatmap.gridOrigin(); };

    const struct {
        const char *locale;
        const char16_t *today;
    } locales[] = {{"en_US", u"1,234 words \u00B7 2025-01-15"}, {"sv_SE", u"1\u00A0234 words \u00B7 2025-01-15"}};
    for (const auto &l : locales) {
        // The same widget answers in both locales, so the grouping is chosen when the tooltip is
        // asked for and not when the widget is made.
        QLocale::setDefault(QLocale(QString::fromLatin1(l.locale)));
        EXPECT_EQ(heatmap.tooltipAt(centre(19, 3)), QString::fromUtf16(l.today)) << l.locale;
    }
    QLocale::setDefault(previous);
    // An empty dictation yesterday, a day without any, a day after today, a gap.
    EXPECT_EQ(heatmap.tooltipAt(centre(19, 2)), QStringLiteral("No dictation \u00B7 2025-01-14"));
    // The last column is the current week, starting on Sunday: row 3 is Wednesday the 15th, row 2
    // the 14th and row 1 the 13th. Row 4 is still to come and gets no text at all, unlike a past
    // day without words.
    EXPECT_EQ(heatmap.tooltipAt(centre(19, 1)), QStringLiteral("No dictation \u00B7 2025-01-13"));
    EXPECT_EQ(heatmap.tooltipAt(centre(19, 4)), QString());
    // Half a square from the centre is the right edge, and one more lands in the gap of 7.
    EXPECT_EQ(heatmap.tooltipAt(centre(19, 3) + QPointF(g.square() / 2 + 1, 0)), QString());
}

}  // namespace
}  // namespace sorvin::test
