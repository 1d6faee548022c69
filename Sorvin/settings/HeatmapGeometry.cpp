#include "settings/HeatmapGeometry.h"

#include <algorithm>
#include <cmath>

namespace sorvin {

HeatmapGeometry::HeatmapGeometry(double width, int columns)
    : m_columns(std::max(columns, 1)), m_square(std::max((width - labelWidth - gap * m_columns) / m_columns, minimumSquare))
{
}

namespace {

// The index whose half-open span [start(i), start(i) + size) holds `v`. The guess from dividing by
// the pitch can be one off where rounding meets an edge, so its neighbours are asked too, with
// the same sums that place the squares.
template <class Start>
std::optional<int> spanAt(double v, double pitch, double size, int count, Start start)
{
    const int guess = int(std::floor((v - start(0)) / pitch));
    for (int i = guess - 1; i <= guess + 1; ++i) {
        if (i >= 0 && i < count && v >= start(i) && v < start(i) + size)
            return i;
    }
    return std::nullopt;
}

}  // namespace

std::optional<HeatmapGeometry::Cell> HeatmapGeometry::cellAt(QPointF point) const
{
    const double pitch = m_square + gap;
    const auto column = spanAt(point.x(), pitch, m_square, m_columns, [this](int c) { return columnX(c); });
    const auto row = spanAt(point.y(), pitch, m_square, rows, [this](int r) { return rowY(r); });
    if (!column || !row)
        return std::nullopt;
    return Cell{*column, *row};
}

}  // namespace sorvin
