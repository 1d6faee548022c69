#include "settings/PaneScaffold.h"

#include "shell/AccessibleControl.h"
#include "shell/Styles.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace sorvin {

namespace {

// The scrolling column. The scroll area sizes it by its height for the viewport's width; a
// minimum height would be the height of every caption wrapped at its narrowest, which is far
// taller than the page and would scroll into blank space.
class Page : public QWidget {
public:
    QSize minimumSizeHint() const override { return {QWidget::minimumSizeHint().width(), 0}; }
};

}  // namespace

PaneScaffold::PaneScaffold(const QString &title, QWidget *parent)
    : QWidget(parent), m_scroll(new QScrollArea(this)),
      m_title(new WrappedText(title, Theme::font(26, QFont::Bold, -0.5), Theme::ink, 0)), m_content(new QVBoxLayout())
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);

    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(true);
    // The page's own controls are the stops; the area scrolls to whichever has the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->verticalScrollBar()->setAccessibleName(QStringLiteral("Scroll the pane"));
    styleScrollBar(m_scroll->verticalScrollBar());

    auto *page = new Page();
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(38, 40, 38, 34);
    column->setSpacing(0);
    setAccessibleRole(m_title, QAccessible::Heading);
    column->addWidget(m_title);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(0);
    column->addLayout(m_content);
    column->addStretch(1);
    m_scroll->setWidget(page);
}

}  // namespace sorvin
