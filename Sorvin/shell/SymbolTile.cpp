/*
 * Fills the widget's whole rectangle with a rounded tile and has Symbols::paint centre the symbol
 * on it.
 */
#include "shell/SymbolTile.h"

#include "shell/Symbols.h"
#include "shell/Theme.h"

#include <QPainter>

namespace sorvin {

SymbolTile::SymbolTile(const QString &symbol, double cornerRadius, double symbolSize, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_radius(cornerRadius), m_symbolSize(symbolSize)
{
}

void SymbolTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::tileFill);
    p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    // Painted last so the symbol lies over the fill; an unknown name leaves the tile bare.
    Symbols::paint(p, m_symbol, QRectF(rect()), m_symbolSize, Theme::medium, Theme::accent);
}

}  // namespace sorvin
