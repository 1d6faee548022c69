#include "settings/PaneScaffold.h"

#include "shell/Theme.h"
#include "shell/WrappedText.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace sorvin {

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

    auto *page = new QWidget();
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(38, 40, 38, 34);
    column->setSpacing(0);
    column->addWidget(m_title);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(0);
    column->addLayout(m_content);
    column->addStretch(1);
    m_scroll->setWidget(page);
}

}  // namespace sorvin
