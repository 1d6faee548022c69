#include "onboarding/OptionCard.h"

#include "onboarding/OnboardingPieces.h"
#include "shell/Styles.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace sorvin {

OptionCard::OptionCard(const QString &title, const QString &detail, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 11, 16, 11);
    column->setSpacing(10);

    m_row = new RowButton(this);
    m_row->setAccessibleName(title);
    auto *line = new QHBoxLayout(m_row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(14);
    m_mark = new SymbolView(QStringLiteral("circle"), 16, QFont::Normal, Theme::inkTertiary, m_row);
    auto *markBox = new QVBoxLayout();
    markBox->setContentsMargins(0, 1, 0, 0);
    markBox->addWidget(m_mark);
    line->addLayout(markBox);
    line->setAlignment(markBox, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(3);
    QLabel *name = styledLabel(title, Theme::font(13, Theme::semibold), Theme::ink, m_row);
    texts->addWidget(name);
    auto *sentence = new WrappedText(detail, Theme::font(12), Theme::inkSecondary, 2, m_row);
    texts->addWidget(sentence);
    line->addLayout(texts, 1);
    for (QWidget *child : {static_cast<QWidget *>(m_mark), static_cast<QWidget *>(name), static_cast<QWidget *>(sentence)})
        RowButton::passClicks(child);
    column->addWidget(m_row);
    connect(m_row, &QAbstractButton::clicked, this, [this] {
        if (onSelect)
            onSelect();
    });

    m_extraBox = new QWidget(this);
    m_extraColumn = new QVBoxLayout(m_extraBox);
    m_extraColumn->setContentsMargins(30, 0, 0, 0);
    m_extraColumn->setSpacing(0);
    m_extraBox->hide();
    column->addWidget(m_extraBox);
}

void OptionCard::setSelected(bool selected)
{
    m_selected = selected;
    m_mark->setSymbol(selected ? QStringLiteral("inset.filled.circle") : QStringLiteral("circle"));
    m_mark->setColor(selected ? Theme::accent : Theme::inkTertiary);
    update();
}

void OptionCard::setExtra(QWidget *extra)
{
    if (m_extra) {
        m_extraColumn->removeWidget(m_extra);
        m_extra->hide();
        m_extra->deleteLater();  // its button's press may still be on its way out
    }
    m_extra = extra;
    if (extra)
        m_extraColumn->addWidget(extra);
    m_extraBox->setVisible(extra != nullptr);
}

void OptionCard::paintEvent(QPaintEvent *)
{
    if (m_selected)
        QPainter(this).fillRect(rect(), Theme::accentSoft);
}

}  // namespace sorvin
