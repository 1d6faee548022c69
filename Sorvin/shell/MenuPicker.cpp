/*
 * Draws a combo box as a rounded field with the current text and a chevron, in place of the
 * platform's look. The size hint and the painting use the same insets and gap, so at its hinted
 * width the widest item fits without being cut. The field and the chevron are separate functions,
 * so other controls can share the look.
 */
#include "shell/MenuPicker.h"

#include "shell/FocusRing.h"
#include "shell/Styles.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace sorvin {

namespace {
constexpr double kInsetX = 10, kInsetY = 4, kGap = 6, kRadius = 7, kDisabled = 0.5, kCircle = 16;
}

void paintMenuField(QPainter &p, const QRectF &shape, double radius)
{
    paintRounded(p, shape, radius, Qt::white, Theme::controlBorder);
}

double MenuChevron::width() { return Symbols::glyphBox(size); }

// `right` is the chevron's right edge: the glyph extends to the left from there and is centred in
// the field's height.
void MenuChevron::paint(QPainter &p, const QRectF &field, double right)
{
    const double box = width();
    Symbols::paint(p, QStringLiteral("chevron.up.chevron.down"),
                   QRectF(right - box, field.top() + (field.height() - box) / 2, box, box), size, Theme::semibold,
                   Theme::inkTertiary);
}

MenuPicker::MenuPicker(QWidget *parent) : QComboBox(parent)
{
    setFont(Theme::font(12));
    setCursor(Qt::PointingHandCursor);
    // Fixed both ways, so layouts keep the box at its size hint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize MenuPicker::sizeHint() const
{
    const QFontMetricsF metrics(font());
    double widest = 0;
    // Measures every item and not just the current one, so the width does not depend on the
    // choice. With a widest item of 80, the result is 10 + 80 + 6 + 10 = 106 plus the chevron; an
    // empty list counts as 0.
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    const double width = kInsetX + widest + kGap + MenuChevron::width() + kInsetX;
    // As tall as the output-language menu beside it, whose language circle is 16.
    const double height = std::max({metrics.height(), MenuChevron::width(), kCircle}) + 2 * kInsetY;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void MenuPicker::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (!isEnabled())
        p.setOpacity(kDisabled);
    const QRectF shape(rect());
    paintMenuField(p, shape);
    const double right = shape.right() - kInsetX;
    // Leaves what remains between the left inset and the gap before the chevron; longer text is
    // elided to that width.
    const QRectF text(kInsetX, 0, right - MenuChevron::width() - kGap - kInsetX, height());
    p.setPen(Theme::ink);
    p.setFont(font());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font()).elidedText(currentText(), Qt::ElideRight, int(text.width())));
    MenuChevron::paint(p, shape, right);
    // Full opacity returns before the focus ring, so the dimming of a disabled field does not
    // reach it.
    p.setOpacity(1);
    FocusRing::paintIfShown(p, *this, shape, kRadius);
}

}  // namespace sorvin
