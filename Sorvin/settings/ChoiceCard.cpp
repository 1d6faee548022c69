/*
 * Presents one option as a card with a radio mark, an example and a description, and runs the
 * action in its fields when chosen. Mouse, keyboard and screen reader presses all end in that
 * action, and none of them changes the selection here. setSelected() does that: it updates the
 * stored flag, tells screen readers of a real change and redraws mark and border. The constructor
 * ends with the same call, so a new card gets its look the same way.
 */
#include "settings/ChoiceCard.h"

#include "shell/Symbols.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace sorvin {
namespace {

// The example on its shaded plate, at least `minHeight` tall inside a 10 px padding.
class ExampleBox : public QWidget {
public:
    ExampleBox(const QString &text, double minHeight, QWidget *parent) : QWidget(parent)
    {
        QFont italic = Theme::font(12);
        italic.setItalic(true);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(0);
        auto *textView = new WrappedText(text, italic, Theme::keycapInk, 2, this);
        layout->addWidget(textView);
        layout->addStretch(1);
        // The 20 is the top and bottom padding of 10 each. Rounding up keeps a fractional text
        // height from being cut: 33.2 gives 34 + 20 = 54.
        setMinimumHeight(static_cast<int>(std::ceil(minHeight)) + 20);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::chipFill);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

}  // namespace

RoundedCard::Look ChoiceCard::lookFor(bool selected)
{
    return Look{12, Theme::card, selected ? Theme::accent : Theme::cardBorder, selected ? 1.5 : 1.0, Theme::cardShadow};
}

// The base class reads isSelected before m_fields takes over the fields by move. The example box
// reads m_fields, so m_fields must stay declared ahead of m_exampleBox.
ChoiceCard::ChoiceCard(Fields fields, QWidget *parent)
    : RoundedCard(lookFor(fields.isSelected), parent), m_fields(std::move(fields)),
      m_radio(new SymbolView(QString(), 15, QFont::Normal, Theme::inkTertiary, this)),
      m_exampleBox(new ExampleBox(m_fields.example, m_fields.exampleMinHeight, this))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(m_fields.title);
    setAccessibleDescription(m_fields.description);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 15);  // 14 and the shadow's pixel
    stack->setSpacing(10);

    auto *heading = new QHBoxLayout();
    heading->setSpacing(8);
    heading->addWidget(m_radio, 0, Qt::AlignVCenter);
    auto *title = new QLabel(m_fields.title, this);
    title->setFont(Theme::font(13, Theme::semibold));
    QPalette pal = title->palette();
    pal.setColor(QPalette::WindowText, Theme::ink);
    title->setPalette(pal);
    heading->addWidget(title, 0, Qt::AlignVCenter);
    heading->addStretch(1);
    stack->addLayout(heading);

    stack->addWidget(m_exampleBox);
    stack->addWidget(new WrappedText(m_fields.description, Theme::font(11.5), Theme::inkSecondary, 2, this));
    stack->addStretch(1);
    // The flag already holds this value, so nothing is announced; the call gives the mark its
    // symbol, which was created empty.
    setSelected(m_fields.isSelected);
}

void ChoiceCard::setSelected(bool selected)
{
    const bool changed = selected != m_fields.isSelected;
    m_fields.isSelected = selected;
    if (changed) {
        // The state passed here names the flag that changed, not its new value, so checked is set
        // on deselection too. The new value is stored first, so a reader that asks
        // addAccessibleState() in response gets the current one.
        QAccessible::State checked;
        checked.checked = true;
        announceStateChange(this, checked);
    }
    m_radio->setSymbol(selected ? QStringLiteral("inset.filled.circle") : QStringLiteral("circle"));
    m_radio->setColor(selected ? Theme::accent : Theme::inkTertiary);
    setLook(lookFor(selected));
}

void ChoiceCard::addAccessibleState(QAccessible::State &state) const
{
    state.checkable = true;
    state.checked = m_fields.isSelected;
}

void ChoiceCard::accessiblePress()
{
    if (m_fields.action)
        m_fields.action();
}

void ChoiceCard::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // Without an action these keys go to the base class like any other key.
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && m_fields.action) {
        m_fields.action();
        return;
    }
    RoundedCard::keyPressEvent(event);
}

void ChoiceCard::mousePressEvent(QMouseEvent *event) { event->accept(); }

void ChoiceCard::mouseReleaseEvent(QMouseEvent *event)
{
    // Acting on release lets a press be cancelled by dragging off the card's shape.
    if (shapeRect().contains(event->position()) && m_fields.action)
        m_fields.action();
}

}  // namespace sorvin
