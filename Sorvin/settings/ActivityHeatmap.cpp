/*
 * Draws a calendar of daily activity, with the streaks above it and a colour legend below, and
 * shows a tooltip for the day under the pointer. Everything is stacked from the top by the same
 * few height helpers, which serve the size hints, the painting and the hit test alike, so a change
 * to one part's height moves all three together. The data is fixed at construction; the width is
 * what varies, and a resize stores it for the geometry.
 */
#include "settings/ActivityHeatmap.h"

#include "platform/NumberFormats.h"
#include "shell/Theme.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>

namespace sorvin {
namespace {

QFont streakFont() { return Theme::font(18, QFont::Bold, -0.3); }
QFont longestFont() { return Theme::font(11, Theme::semibold, 0.4); }
QFont labelFont() { return Theme::font(10, Theme::medium); }
QFont legendFont() { return Theme::font(11); }

void fillRounded(QPainter &p, const QRectF &rect, double radius, const QColor &color)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    p.fillPath(path, color);
}

}  // namespace

ActivityHeatmap::ActivityHeatmap(InsightsData data, DayText dayText, QWidget *parent)
    : QWidget(parent), m_data(std::move(data)), m_dayText(std::move(dayText))
{
    // The squares scale with the width, so the height follows from it; without this flag a layout
    // would not ask heightForWidth.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QColor ActivityHeatmap::levelColor(int level)
{
    // Level 0 and values outside 1 to 4 get the empty-day colour.
    switch (level) {
    case 1:
        return {0xF3, 0xBF, 0xD3};
    case 2:
        return {0xE8, 0x7B, 0xA4};
    case 3:
        return Theme::accent;
    case 4:
        return Theme::accentDeep;
    default:
        return Theme::well;
    }
}

QString ActivityHeatmap::streakText(std::int64_t currentStreak)
{
    if (currentStreak < 1)
        return QStringLiteral("No active streak");
    return QString::number(currentStreak) + QStringLiteral(" day streak");
}

QString ActivityHeatmap::longestStreakText(std::int64_t longestStreak)
{
    return QStringLiteral("Longest streak: ") + QString::number(longestStreak) +
           (longestStreak == 1 ? QStringLiteral(" day") : QStringLiteral(" days"));
}

QString ActivityHeatmap::tooltip(const InsightsData::DayCell &cell) const
{
    // The day text comes from a function supplied by the owner; without one the date part is left
    // empty.
    const QString day = m_dayText ? m_dayText(cell.date) : QString();
    if (cell.words >= 1)
        return formats::groupedInteger(cell.words) + QStringLiteral(" words \u00B7 ") + day;
    return QStringLiteral("No dictation \u00B7 ") + day;
}

// Built afresh from the stored width on each call, so painting and hit testing cannot work from
// different squares.
HeatmapGeometry ActivityHeatmap::geometry() const { return HeatmapGeometry(m_gridWidth, int(m_data.grid.size())); }

double ActivityHeatmap::streakLineHeight() const
{
    const QFontMetricsF left(streakFont()), right(longestFont());
    // The two texts share a baseline, so the line needs the larger ascent plus the larger descent,
    // which may come from different fonts. Ascents of 17 and 10 with descents of 4 and 5 need 17 +
    // 5 = 22, more than either font alone.
    return std::max(left.ascent(), right.ascent()) + std::max(left.descent(), right.descent());
}

double ActivityHeatmap::legendHeight() const { return std::max(QFontMetricsF(legendFont()).height(), legendSquare); }

QPointF ActivityHeatmap::gridOrigin() const
{
    return {0, streakLineHeight() + partSpacing + monthStripHeight + calendarSpacing};
}

double ActivityHeatmap::heightFor(double width) const
{
    // Uses the width asked about, not the stored one: a layout tries widths before it resizes the
    // widget.
    const HeatmapGeometry g(width, int(m_data.grid.size()));
    return streakLineHeight() + partSpacing + monthStripHeight + calendarSpacing + g.height() + partSpacing + legendHeight();
}

// Rounded up so that the last fraction of a pixel of the legend is not cut off.
int ActivityHeatmap::heightForWidth(int width) const { return int(std::ceil(heightFor(width))); }

QSize ActivityHeatmap::sizeHint() const { return {int(initialWidth), heightForWidth(int(initialWidth))}; }

QSize ActivityHeatmap::minimumSizeHint() const
{
    // Narrower than its smallest squares the calendar runs past the edge, as the card clips it.
    return {0, heightForWidth(0)};
}

void ActivityHeatmap::resizeEvent(QResizeEvent *)
{
    // The geometry depends on the width alone, so a change of height leaves it as it is.
    if (m_gridWidth != width()) {
        m_gridWidth = width();
        update();
    }
}

const InsightsData::DayCell *ActivityHeatmap::cellAt(QPointF point) const
{
    // The geometry counts from the grid's own corner, so the origin is taken off the point here
    // and added back wherever a rectangle is drawn.
    const std::optional<HeatmapGeometry::Cell> hit = geometry().cellAt(point - gridOrigin());
    if (!hit || size_t(hit->column) >= m_data.grid.size())
        return nullptr;
    // A place in the grid may hold no day, which gives null just like a miss. The pointer leads
    // into the widget's own data, so it is valid no longer than the widget.
    const auto &cell = m_data.grid[size_t(hit->column)][size_t(hit->row)];
    return cell ? &*cell : nullptr;
}

QString ActivityHeatmap::tooltipAt(QPointF point) const
{
    const InsightsData::DayCell *cell = cellAt(point);
    return cell ? tooltip(*cell) : QString();
}

bool ActivityHeatmap::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    auto *help = static_cast<QHelpEvent *>(event);
    const QString text = tooltipAt(help->pos());
    // The tooltip of a real day is never empty, so empty text means that no day was hit. A tooltip
    // left from another square is hidden, and the event counts as handled.
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // The tooltip stays while the pointer is over the same square.
    const std::optional<HeatmapGeometry::Cell> hit = geometry().cellAt(QPointF(help->pos()) - gridOrigin());
    // The hit can be used unchecked: text was found above for this same point and geometry, so
    // there is a square under it.
    const QRectF square = geometry().cellRect(hit->column, hit->row).translated(gridOrigin());
    QToolTip::showText(help->globalPos(), text, this, square.toAlignedRect());
    return true;
}

void ActivityHeatmap::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // The streaks share the first baseline, one at each end.
    const QFontMetricsF leftMetrics(streakFont()), rightMetrics(longestFont());
    const double baseline = std::max(leftMetrics.ascent(), rightMetrics.ascent());
    const QString longest = longestStreakText(m_data.longestStreak);
    p.setFont(streakFont());
    p.setPen(Theme::ink);
    p.drawText(QPointF(0, baseline), streakText(m_data.currentStreak));
    p.setFont(longestFont());
    p.setPen(Theme::inkFaint);
    // Drawing starts at the left end of the text, so its measured width is taken off to make it
    // end at the right edge.
    p.drawText(QPointF(width() - rightMetrics.horizontalAdvance(longest), baseline), longest);

    const HeatmapGeometry g = geometry();
    const QPointF origin = gridOrigin();
    const QFontMetricsF labelMetrics(labelFont());
    p.setFont(labelFont());
    p.setPen(Theme::inkTertiary);
    // Steps back up from the grid to the top of the month strip; each name then hangs from there
    // by its ascent and starts at its column's left edge.
    const double stripTop = origin.y() - calendarSpacing - monthStripHeight;
    for (const InsightsData::MonthLabel &month : m_data.monthLabels)
        p.drawText(QPointF(g.columnX(month.column), stripTop + labelMetrics.ascent()), month.label);

    // Rows without a weekday name (a calendar that gave none) stay blank.
    for (int row = 0; row < HeatmapGeometry::rows && row < m_data.weekdaySymbols.size(); ++row) {
        const QRectF frame = g.weekdayLabelRect(row).translated(origin);
        // TextDontClip lets a name larger than its label rectangle be drawn whole.
        p.drawText(frame, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, m_data.weekdaySymbols[row]);
    }
    for (size_t column = 0; column < m_data.grid.size(); ++column) {
        for (int row = 0; row < HeatmapGeometry::rows; ++row) {
            // A place without a day gets no square at all, unlike a day without dictation, which
            // is drawn in the colour of level 0.
            if (const auto &cell = m_data.grid[column][size_t(row)])
                fillRounded(p, g.cellRect(int(column), row).translated(origin), 4, levelColor(cell->level));
        }
    }

    // The legend: "Less", the five colours, "More", centred on one line.
    const QFontMetricsF legendMetrics(legendFont());
    const double legendTop = origin.y() + g.height() + partSpacing;
    const double middle = legendTop + legendHeight() / 2;
    // Centres the text's full height on the middle line, then goes down by the ascent to its
    // baseline: with the middle at 100, ascent 11 and descent 3, that is 100 - 7 + 11 = 104.
    const double textBaseline = middle - (legendMetrics.ascent() + legendMetrics.descent()) / 2 + legendMetrics.ascent();
    p.setFont(legendFont());
    double x = 0;
    const QString less = QStringLiteral("Less"), more = QStringLiteral("More");
    p.drawText(QPointF(x, textBaseline), less);
    x += legendMetrics.horizontalAdvance(less) + legendSpacing;
    // Takes its colours from the same function as the days, so the legend matches the grid. `x`
    // moves on past each square and its gap, which leaves it where "More" begins.
    for (int level = 0; level <= 4; ++level) {
        fillRounded(p, QRectF(x, middle - legendSquare / 2, legendSquare, legendSquare), 3, levelColor(level));
        x += legendSquare + legendSpacing;
    }
    p.drawText(QPointF(x, textBaseline), more);
}

}  // namespace sorvin
