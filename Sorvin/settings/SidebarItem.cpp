/*
 * Builds and paints one sidebar row from a SidebarRow. The constructor creates the symbol, title
 * and badge once and hands the row to setRow(), which later calls use to change them in place.
 * Look and accessible state both follow m_row.active: setRow() colours the children and announces
 * a change, paintEvent() draws the white plate, and addAccessibleState() reports the same field.
 */
#include "settings/SidebarItem.h"

#include "shell/FocusRing.h"
#include "shell/Styles.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QPainter>

namespace sorvin {
namespace {

// The number on a pink capsule.
class BadgeLabel : public QLabel {
public:
    explicit BadgeLabel(QWidget *parent) : QLabel(parent)
    {
        setFont(Theme::font(10, Theme::semibold));
        setContentsMargins(6, 2, 6, 2);
        setAlignment(Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::accent);
        const double radius = height() / 2.0;
        p.drawRoundedRect(QRectF(rect()), radius, radius);
        p.setPen(Qt::white);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

}  // namespace

SidebarItem::SidebarItem(const SidebarRow &row, QWidget *parent)
    : QAbstractButton(parent), m_row(row),
      m_symbol(new SymbolView(row.symbol, 14, Theme::medium, Theme::inkMuted, this)), m_title(new QLabel(this)),
      m_badge(new BadgeLabel(this))
{
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);  // a click leaves the focus where it was
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(10);
    m_symbol->setFrameWidth(18);
    layout->addWidget(m_symbol, 0, Qt::AlignVCenter);
    layout->addWidget(m_title, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(m_badge, 0, Qt::AlignVCenter);
    setRow(row);
}

void SidebarItem::addAccessibleState(QAccessible::State &state) const
{
    state.selectable = true;
    state.selected = m_row.active;
    state.checkable = true;
    state.checked = m_row.active;
}

void SidebarItem::setRow(const SidebarRow &row)
{
    // Read before m_row is replaced below. The constructor has already stored the same row, so its
    // call sees no change and announces nothing.
    const bool wasActive = m_row.active;
    m_row = row;
    m_symbol->setSymbol(row.symbol);
    m_symbol->setColor(row.active ? Theme::accent : Theme::inkMuted);
    m_title->setText(row.title);
    setAccessibleName(row.title);
    m_title->setFont(Theme::font(13, row.active ? Theme::semibold : Theme::medium));
    QPalette pal = m_title->palette();
    pal.setColor(QPalette::WindowText, row.active ? Theme::ink : Theme::inkMuted);
    m_title->setPalette(pal);
    m_badge->setVisible(row.badge >= 1);
    m_badge->setText(badgeText(row.badge));
    m_badge->setToolTip(row.badge >= 1 ? badgeTooltip(row.badge) : QString());
    if (wasActive != row.active) {
        // Both flags are set whether the row became active or inactive: they name what changed,
        // not the new values.
        QAccessible::State changed;
        changed.selected = true;
        changed.checked = true;
        announceStateChange(this, changed);
    }
    update();
}

void SidebarItem::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SidebarItem::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The bottom pixel row is left for the shadow, which is the plate shifted down by 1: a row 34
    // high has a plate 33 high.
    const QRectF plate = QRectF(rect()).adjusted(0, 0, 0, -1);
    // An inactive row gets its ring here and returns next; an active row draws it again at the
    // end, since the white plate covers what was painted inside it.
    FocusRing::paintIfShown(p, *this, plate, 9);
    if (!m_row.active)
        return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 45, 20, 15));  // the shadow, 6 %
    p.drawRoundedRect(plate.translated(0, 1), 9, 9);
    p.setBrush(Qt::white);
    p.drawRoundedRect(plate, 9, 9);
    p.setPen(QPen(Theme::cardBorder, 1));
    p.setBrush(Qt::NoBrush);
    // A pen of width 1 is centred on its path, so half a pixel of inset keeps the line inside the
    // plate; the radius shrinks by the same half, 9 to 8.5.
    p.drawRoundedRect(plate.adjusted(0.5, 0.5, -0.5, -0.5), 8.5, 8.5);
    FocusRing::paintIfShown(p, *this, plate, 9);
}

}  // namespace sorvin
