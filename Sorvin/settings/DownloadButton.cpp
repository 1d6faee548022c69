/*
 * Paints a dark rounded button holding a symbol and its title, and reports the size that fits
 * both. The size hint and the painting measure the label separately from the same constants, so a
 * change to the layout in one has to be made in the other too.
 */
#include "settings/DownloadButton.h"

#include "shell/FocusRing.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"

#include <QPainter>

#include <cmath>

namespace sorvin {

namespace {
constexpr double kSymbolSize = 10, kSymbolGap = 6, kButtonInsetX = 14, kButtonInsetY = 6;
}

DownloadButton::DownloadButton(const QString &title, QWidget *parent) : DarkButton(title, parent) {}

QSize DownloadButton::sizeHint() const
{
    const QSize t = fontMetrics().size(Qt::TextSingleLine, text());
    const double symbol = Symbols::glyphBox(kSymbolSize);
    // With a 20 px high title and a symbol no taller, the height is 20 + 2 × 6 = 32; the title's
    // own height counts only while it exceeds the symbol's.
    return {static_cast<int>(std::ceil(kButtonInsetX + symbol + kSymbolGap + t.width() + kButtonInsetX)),
            static_cast<int>(std::ceil(std::max<double>(t.height(), symbol) + 2 * kButtonInsetY))};
}

void DownloadButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isDown() ? 0.7 : 1.0);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::ink);
    p.drawRoundedRect(QRectF(rect()), 8, 8);

    // The label is centred as one piece: symbol, gap, title.
    const double symbol = Symbols::glyphBox(kSymbolSize);
    const double textWidth = fontMetrics().horizontalAdvance(text());
    // In a 150 px wide button, a 14 px symbol box, the gap and an 80 px title make 100 px, so the
    // label starts at 25.
    const double left = (width() - (symbol + kSymbolGap + textWidth)) / 2;
    Symbols::paint(p, QStringLiteral("arrow.down.to.line"), QRectF(left, (height() - symbol) / 2, symbol, symbol),
                   kSymbolSize, QFont::DemiBold, Theme::paper);
    p.setPen(Theme::paper);
    p.setFont(font());
    p.drawText(QRectF(left + symbol + kSymbolGap, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    // The focus ring keeps its full strength while the button is pressed and dimmed.
    p.setOpacity(1);
    FocusRing::paintIfShown(p, *this, rect(), 8);
}

}  // namespace sorvin
