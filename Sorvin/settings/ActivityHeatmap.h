#pragma once

#include "settings/HeatmapGeometry.h"
#include "settings/InsightsData.h"

#include <QWidget>

#include <functional>

namespace sorvin {

// The Activity card's content: the day streaks, twenty weeks of days coloured by their heat
// level under month names and beside weekday names, a tooltip per day and the colour legend.
// Its squares follow the width it is given.
class ActivityHeatmap : public QWidget {
public:
    // How a day is written in its tooltip ("Jan 15, 2025"), given the start of that day.
    using DayText = std::function<QString(Date dayStart)>;

    ActivityHeatmap(InsightsData data, DayText dayText, QWidget *parent = nullptr);

    static constexpr double initialWidth = 560;  // until the first layout gives a width
    static constexpr double partSpacing = 14;    // streak line, calendar, legend
    static constexpr double monthStripHeight = 13;
    static constexpr double calendarSpacing = 5;  // month strip to grid
    static constexpr double legendSquare = 13;
    static constexpr double legendSpacing = 5;

    static QColor levelColor(int level);
    static QString streakText(std::int64_t currentStreak);
    static QString longestStreakText(std::int64_t longestStreak);
    QString tooltip(const InsightsData::DayCell &cell) const;

    // The width the squares are sized for, and where they are.
    double gridWidth() const { return m_gridWidth; }
    HeatmapGeometry geometry() const;
    // Where grid coordinates start in the widget.
    QPointF gridOrigin() const;
    // The tooltip under a point of the widget; empty over gaps, labels and days after today.
    QString tooltipAt(QPointF point) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    bool event(QEvent *event) override;

private:
    const InsightsData::DayCell *cellAt(QPointF point) const;
    double streakLineHeight() const;
    double legendHeight() const;
    double heightFor(double width) const;

    InsightsData m_data;
    DayText m_dayText;
    double m_gridWidth = initialWidth;
};

}  // namespace sorvin
