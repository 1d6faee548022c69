#pragma once

#include <QPointF>
#include <QRectF>

#include <optional>

namespace sorvin {

// Where the activity calendar's squares go for a given width. Grid coordinates start at the
// top-left of the weekday label column; squares follow it after one gap.
struct HeatmapGeometry {
    static constexpr double labelWidth = 34;  // the weekday names
    static constexpr double gap = 7;          // between columns and between rows
    static constexpr double minimumSquare = 11;
    static constexpr int rows = 7;

    struct Cell {
        int column = 0;
        int row = 0;
        bool operator==(const Cell &) const = default;
    };

    // Squares fill `width` exactly unless that would make them smaller than the minimum.
    HeatmapGeometry(double width, int columns);

    int columns() const { return m_columns; }
    double square() const { return m_square; }
    double columnX(int column) const { return labelWidth + gap + column * (m_square + gap); }
    double rowY(int row) const { return row * (m_square + gap); }
    QRectF cellRect(int column, int row) const { return {columnX(column), rowY(row), m_square, m_square}; }
    QRectF weekdayLabelRect(int row) const { return {0, rowY(row), labelWidth, m_square}; }
    double width() const { return columnX(m_columns) - gap; }
    double height() const { return rowY(rows) - gap; }

    // The square under a point, none in the gaps, the label column or outside. A square owns its
    // top and left edges, not its bottom and right ones.
    std::optional<Cell> cellAt(QPointF point) const;

private:
    int m_columns;
    double m_square;
};

}  // namespace sorvin
