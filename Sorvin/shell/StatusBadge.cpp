#include "shell/StatusBadge.h"

#include "shell/AccessibleControl.h"
#include "shell/Styles.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"

#include <QPainter>

#include <cmath>

namespace sorvin {
namespace {

constexpr double kSymbolSize = 13, kSpacing = 7, kPadX = 12, kPadY = 7;

QFont badgeFont() { return Theme::font(12.5, Theme::medium); }

}  // namespace

StatusBadge::StatusBadge(bool granted, const QString &grantedText, const QString &pendingText, QWidget *parent)
    : QWidget(parent), m_granted(granted), m_grantedText(grantedText), m_pendingText(pendingText)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Read as the words it shows: drawn, it is no label of Qt's.
    setAccessibleRole(this, QAccessible::StaticText);
    setAccessibleName(shownText());
}

void StatusBadge::setGranted(bool granted)
{
    if (granted == m_granted)
        return;
    m_granted = granted;
    setAccessibleName(shownText());
    updateGeometry();
    update();
}

QString StatusBadge::shownText() const { return m_granted ? m_grantedText : m_pendingText; }

QSize StatusBadge::sizeHint() const
{
    const QFontMetricsF metrics(badgeFont());
    const double box = Symbols::glyphBox(kSymbolSize);
    const double w = kPadX + box + kSpacing + metrics.horizontalAdvance(shownText()) + kPadX;
    const double h = kPadY + std::max(box, metrics.height()) + kPadY;
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

void StatusBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    paintCapsule(p, r, Theme::card, Theme::cardBorder);

    const double box = Symbols::glyphBox(kSymbolSize);
    const QRectF symbolBox(kPadX, (r.height() - box) / 2, box, box);
    Symbols::paint(p, m_granted ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle.dashed"), symbolBox,
                   kSymbolSize, Theme::semibold, m_granted ? Theme::success : Theme::inkTertiary);
    p.setFont(badgeFont());
    p.setPen(m_granted ? Theme::ink : Theme::inkSecondary);
    p.drawText(QRectF(symbolBox.right() + kSpacing, 0, r.width(), r.height()), Qt::AlignLeft | Qt::AlignVCenter,
               shownText());
}

}  // namespace sorvin
