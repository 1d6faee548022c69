/*
 * Shows one selectable back end and reports a choice through onChoose, without changing its own
 * selection. setOption() stores the option and derives the mark, colours, cursor, focus policy and
 * accessible texts from it. The stored copy then gates mouse, keyboard and screen reader presses
 * alike. After a choice the mark moves only once setOption() is called with the new state.
 */
#include "settings/BackendOptionRow.h"

#include "shell/FocusRing.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace sorvin {

BackendOptionRow::BackendOptionRow(QWidget *parent)
    : QWidget(parent), m_radio(new SymbolView(QStringLiteral("circle"), 16, QFont::Normal, Theme::inkTertiary, this)),
      m_title(new WrappedText(QString(), Theme::font(13, Theme::semibold), Theme::ink, 0, this)),
      m_subtitle(new WrappedText(QString(), Theme::font(12), Theme::inkSecondary, 2, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 13, 18, 13);
    row->setSpacing(14);
    row->addWidget(m_radio, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(3);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    setFocusPolicy(Qt::TabFocus);
}

void BackendOptionRow::setOption(const CleanupBackendOption &option)
{
    m_option = option;
    m_radio->setSymbol(option.isSelected ? QStringLiteral("inset.filled.circle") : QStringLiteral("circle"));
    // The fade applies to the mark and both texts. Selection is separate from it: a selected back
    // end that is unavailable keeps the filled mark, in faded accent.
    const double opacity = option.isAvailable ? 1.0 : 0.5;
    m_radio->setColor(Theme::faded(option.isSelected ? Theme::accent : Theme::inkTertiary, opacity));
    m_title->setText(option.title);
    m_title->setColor(Theme::faded(Theme::ink, opacity));
    m_subtitle->setText(option.subtitle);
    m_subtitle->setColor(Theme::faded(Theme::inkSecondary, opacity));
    setCursor(option.isAvailable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(option.isAvailable ? Qt::TabFocus : Qt::NoFocus);
    setAccessibleName(option.title);
    setAccessibleDescription(option.subtitle);
}

void BackendOptionRow::addAccessibleState(QAccessible::State &state) const
{
    state.checkable = true;
    state.checked = m_option.isSelected;
    if (!m_option.isAvailable) {
        state.disabled = true;
        state.focusable = false;
    }
}

void BackendOptionRow::accessiblePress()
{
    if (m_option.isAvailable && onChoose)
        onChoose();
}

void BackendOptionRow::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // These keys are consumed even when the row is unavailable or has no callback, so they do not
    // travel on to the parent.
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (m_option.isAvailable && onChoose)
            onChoose();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BackendOptionRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    FocusRing::paintIfShown(p, *this, QRectF(rect()).adjusted(4, 3, -4, -3), 8);
}

// QWidget's own handler ignores a press, which would pass it on to the parent.
void BackendOptionRow::mousePressEvent(QMouseEvent *event) { event->accept(); }

void BackendOptionRow::mouseReleaseEvent(QMouseEvent *event)
{
    // The choice falls on release, so dragging off the row before letting go cancels it. A row 400
    // px wide takes x from 0 to 399.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_option.isAvailable &&
        onChoose)
        onChoose();
}

}  // namespace sorvin
