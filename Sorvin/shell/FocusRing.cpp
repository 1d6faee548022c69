#include "shell/FocusRing.h"

#include "shell/Theme.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace sorvin::FocusRing {

bool isShown(const QWidget &widget)
{
    // Qt marks the window when focus moves by the keyboard and clears the mark at a click.
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paint(QPainter &p, const QRectF &shape, double radius)
{
    const QPainter::RenderHints hints = p.renderHints();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Theme::accent, 2));
    const double r = std::max(0.0, radius - 1);
    p.drawRoundedRect(shape.adjusted(1, 1, -1, -1), r, r);
    // A light line inside the accent keeps the ring in sight on a dark or accent fill (a dark
    // button, a switch that is on), where the accent alone would melt into it.
    p.setPen(QPen(Theme::paper, 1.5));
    const double inner = std::max(0.0, radius - 2.75);
    p.drawRoundedRect(shape.adjusted(2.75, 2.75, -2.75, -2.75), inner, inner);
    p.setRenderHints(hints);
}

void paintIfShown(QPainter &p, const QWidget &widget, const QRectF &shape, double radius)
{
    if (isShown(widget))
        paint(p, shape, radius);
}

}  // namespace sorvin::FocusRing
