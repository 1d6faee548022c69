#include "onboarding/OptionCard.h"

#include "onboarding/OnboardingPieces.h"
#include "shell/Styles.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace sorvin {

OptionCard::OptionCard(const QString &title, const QString &detail, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 11, 16, 11);
    column->setSpacing(10);

    m_row = new RowButton(this);
    // A radio button to readers, checked while selected; the role goes first, as naming the
    // row already makes its description.
    setAccessibleRole(m_row, QAccessible::RadioButton);
    m_row->setCheckable(true);
    m_row->setAccessibleName(title);
    // Orca says a radio button's name and state on its way through the group, not the texts
    // inside it: the detail goes with it as its description.
    m_row->setAccessibleDescription(detail);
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
    m_name = styledLabel(title, Theme::font(13, Theme::semibold), Theme::ink, m_row);
    texts->addWidget(m_name);
    m_detail = new WrappedText(detail, Theme::font(12), Theme::inkSecondary, 2, m_row);
    texts->addWidget(m_detail);
    line->addLayout(texts, 1);
    for (QWidget *child : {static_cast<QWidget *>(m_mark), static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_detail)})
        RowButton::passClicks(child);
    column->addWidget(m_row);
    connect(m_row, &QAbstractButton::clicked, this, [this] {
        if (m_available && onSelect)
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
    {
        const QSignalBlocker blocker(m_row);
        m_row->setChecked(selected);
    }
    m_mark->setSymbol(selected ? QStringLiteral("inset.filled.circle") : QStringLiteral("circle"));
    paintTexts();
    update();
}

void OptionCard::setDetail(const QString &detail)
{
    m_detail->setText(detail);
    m_row->setAccessibleDescription(detail);
}

void OptionCard::setAvailable(bool available)
{
    m_available = available;
    m_row->setCursor(available ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // What cannot run here is no place to stop, and readers hear that it is unavailable.
    m_row->setEnabled(available);
    paintTexts();
}

// At half strength when the option cannot be chosen, as the settings window shows it.
void OptionCard::paintTexts()
{
    const double opacity = m_available ? 1.0 : 0.5;
    m_mark->setColor(Theme::faded(m_selected ? Theme::accent : Theme::inkTertiary, opacity));
    m_name->setStyleSheet(QStringLiteral("color: %1").arg(Theme::faded(Theme::ink, opacity).name()));
    m_detail->setColor(Theme::faded(Theme::inkSecondary, opacity));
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
