/*
 * Shows a clickable symbol that sizes itself to its glyph. The setters store a value and ask Qt
 * for a repaint, or for a new layout when the width changes, and paintEvent draws from those
 * values.
 */
#include "settings/SymbolButton.h"

#include "shell/FocusRing.h"
#include "shell/Symbols.h"

#include <QPainter>

#include <cmath>

namespace sorvin {

SymbolButton::SymbolButton(const QString &symbol, double size, QFont::Weight weight, const QColor &color, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_size(size), m_weight(weight), m_color(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void SymbolButton::setSymbol(const QString &symbol, const QColor &color)
{
    m_symbol = symbol;
    m_color = color;
    update();
}

void SymbolButton::setFrameWidth(int width)
{
    m_frameWidth = width;
    updateGeometry();
}

void SymbolButton::setOpacity(double opacity)
{
    m_opacity = opacity;
    update();
}

QSize SymbolButton::sizeHint() const
{
    // Rounded up so a fractional glyph box is not clipped. The frame can only widen the button:
    // side 17 with frame width 24 gives 24 by 17, with 10 it stays 17 by 17.
    const int side = static_cast<int>(std::ceil(Symbols::glyphBox(m_size)));
    return {std::max(side, m_frameWidth), side};
}

void SymbolButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setOpacity(m_opacity * (isDown() ? 0.7 : 1.0));
    Symbols::paint(p, m_symbol, QRectF(rect()), m_size, m_weight, m_color);
    // Back to full opacity so the focus ring stays visible on a button whose glyph is at opacity
    // 0.
    p.setOpacity(1);
    FocusRing::paintIfShown(p, *this, QRectF(rect()), 4);
}

}  // namespace sorvin
