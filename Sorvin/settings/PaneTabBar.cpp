#include "settings/PaneTabBar.h"

#include "shell/FocusRing.h"
#include "shell/Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace sorvin {
namespace {

constexpr int kSpacing = 26, kGap = 8, kUnderline = 2, kRule = 1;

QFont tabFont(bool selected) { return Theme::font(13, selected ? Theme::semibold : Theme::medium); }

int labelWidth(const QString &label, bool selected)
{
    return static_cast<int>(std::ceil(QFontMetricsF(tabFont(selected)).horizontalAdvance(label)));
}

int labelHeight() { return static_cast<int>(std::ceil(QFontMetricsF(tabFont(true)).height())); }

}  // namespace

PaneTabStrip::PaneTabStrip(std::vector<QString> labels, QWidget *parent) : QWidget(parent), m_labels(std::move(labels))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Tabs"));
}

QRect PaneTabStrip::tabRect(int index) const
{
    const int selected = selectedIndex();
    int x = 0;
    for (int i = 0; i < index; ++i)
        x += labelWidth(m_labels[static_cast<std::size_t>(i)], i == selected) + kSpacing;
    return QRect(x, 0, labelWidth(m_labels[static_cast<std::size_t>(index)], index == selected),
                 labelHeight() + kGap + kUnderline);
}

QSize PaneTabStrip::sizeHint() const
{
    // Room for any tab being the semibold one.
    int width = 0;
    for (std::size_t i = 0; i < m_labels.size(); ++i)
        width += labelWidth(m_labels[i], true) + (i > 0 ? kSpacing : 0);
    return {width, labelHeight() + kGap + kUnderline + kRule};
}

void PaneTabStrip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int selected = selectedIndex();
    for (int i = 0; i < tabCount(); ++i) {
        const QRect r = tabRect(i);
        const bool isSelected = i == selected;
        p.setFont(tabFont(isSelected));
        p.setPen(isSelected ? Theme::ink : Theme::inkMuted);
        p.drawText(QRect(r.x(), 0, r.width(), labelHeight()), Qt::AlignHCenter | Qt::AlignVCenter,
                   m_labels[static_cast<std::size_t>(i)]);
        if (isSelected)
            p.fillRect(QRect(r.x(), labelHeight() + kGap, r.width(), kUnderline), Theme::accent);
    }
    p.fillRect(QRect(0, height() - kRule, width(), kRule), Theme::rule);
    if (selected >= 0)
        FocusRing::paintIfShown(p, *this, QRectF(tabRect(selected).adjusted(-6, -3, 6, -kGap + 3)), 5);
}

void PaneTabStrip::keyPressEvent(QKeyEvent *event)
{
    const int step = event->key() == Qt::Key_Right ? 1 : event->key() == Qt::Key_Left ? -1 : 0;
    if (step == 0 || tabCount() == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int next = std::clamp(selectedIndex() + step, 0, tabCount() - 1);
    if (next != selectedIndex())
        select(next);
}

void PaneTabStrip::mousePressEvent(QMouseEvent *event) { event->accept(); }

void PaneTabStrip::mouseReleaseEvent(QMouseEvent *event)
{
    for (int i = 0; i < tabCount(); ++i) {
        if (tabRect(i).contains(event->position().toPoint())) {
            select(i);
            return;
        }
    }
}

}  // namespace sorvin
