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
    p.setPen(QPen(Theme::accent, 2));
    p.setBrush(Qt::NoBrush);
    const double r = std::max(0.0, radius - 1);
    p.drawRoundedRect(shape.adjusted(1, 1, -1, -1), r, r);
    p.setRenderHints(hints);
}

void paintIfShown(QPainter &p, const QWidget &widget, const QRectF &shape, double radius)
{
    if (isShown(widget))
        paint(p, shape, radius);
}

}  // namespace sorvin::FocusRing
