/*
 * Shows one dictation and handles copying it, while deleting is handed to the callback given by
 * the owner. The texts are laid out once in the constructor and do not change afterwards. Pointer
 * and keyboard focus both end in setHovering, which shows or hides the two buttons and the row's
 * background together. Copying writes to the pasteboard, switches the copy button to a check mark
 * and starts a timer that switches it back.
 */
#include "settings/HistoryRecordRow.h"

#include "pipeline/PasteboardSnapshot.h"
#include "platform/Pasteboard.h"
#include "settings/SelectableText.h"
#include "settings/SymbolButton.h"
#include "shell/AccessibleControl.h"
#include "shell/Styles.h"
#include "shell/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace sorvin {
namespace {

// A word on a small capsule: the translation and "Not pasted" marks.
class Badge : public QWidget {
public:
    // The text is painted by hand, so the role and the name have to be given for a screen reader
    // to find it. The fixed size policy holds the badge to its size hint.
    Badge(const QString &text, const QColor &color, QWidget *parent) : QWidget(parent), m_text(text), m_color(color)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleRole(this, QAccessible::StaticText);
        setAccessibleName(text);
    }
    QSize sizeHint() const override
    {
        // Adds 12 to the width and 4 to the height, which the centred text leaves as 6 at each
        // side and 2 above and below. Rounding up keeps the text from being cut: an advance of
        // 41.3 gives 53.3, so 54.
        const QFontMetricsF m(font());
        return {int(std::ceil(m.horizontalAdvance(m_text) + 12)), int(std::ceil(m.height() + 4))};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paintCapsule(p, QRectF(rect()), Theme::chipFill, Theme::chipBorder);
        p.setPen(m_color);
        p.drawText(QRectF(rect()), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    QColor m_color;
};

Badge *badge(const QString &text, const QColor &color, QWidget *parent)
{
    auto *b = new Badge(text, color, parent);
    // Set before the badge goes into a layout, since sizeHint measures with this font.
    b->setFont(Theme::font(10, Theme::semibold));
    return b;
}

}  // namespace

// Keeps its own copy of the row, so the model it came from may be replaced. The pasteboard is held
// by reference and must outlive the view.
HistoryRecordRow::HistoryRecordRow(const HistoryPaneModel::Row &row, Pasteboard &pasteboard, std::function<void()> onDelete,
                                   QWidget *parent)
    : QWidget(parent), m_row(row), m_pasteboard(pasteboard), m_onDelete(std::move(onDelete)),
      m_text(new SelectableText(row.text, Theme::font(13), Theme::ink, 2, this)),
      m_copyButton(new SymbolButton(QStringLiteral("doc.on.doc"), 12, Theme::medium, Theme::inkMuted, this)),
      m_deleteButton(new SymbolButton(QStringLiteral("trash"), 12, Theme::medium, Theme::inkMuted, this))
{
    setToolTip(row.tooltip);
    setAttribute(Qt::WA_Hover);
    m_text->setAccessibleName(QStringLiteral("Dictated at ") + row.time);
    // One Tab stop a row, its Copy button; Right and Left go between Copy and Delete, and the
    // text takes the focus only from a click (to select part of it).
    m_text->setFocusPolicy(Qt::ClickFocus);

    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(18, 12, 18, 12);
    line->setSpacing(14);

    // The time stands on the first line's baseline.
    const QFont textFont = Theme::font(13), timeFont = Theme::font(12);
    // The larger text font has the higher ascent: with ascents of 13 and 12 the time moves down by
    // 1. The lower bound keeps the margin from going negative.
    const int baselineDrop = std::max(0, QFontMetrics(textFont).ascent() - QFontMetrics(timeFont).ascent());
    auto *time = styledLabel(row.time, timeFont, Theme::inkTertiary, this);
    // The same width in every row, so the texts line up whatever the time.
    time->setFixedWidth(58);
    time->setContentsMargins(0, baselineDrop, 0, 0);
    line->addWidget(time, 0, Qt::AlignTop);

    auto *text = new QVBoxLayout();
    text->setSpacing(5);
    text->addWidget(m_text);
    // Without a badge no line is added, so the text gets no empty space under it.
    if (row.translationBadge || row.notPasted) {
        auto *badges = new QHBoxLayout();
        badges->setSpacing(6);
        if (row.translationBadge)
            badges->addWidget(badge(*row.translationBadge, Theme::accent, this));
        if (row.notPasted)
            badges->addWidget(badge(QStringLiteral("Not pasted"), Theme::destructive, this));
        badges->addStretch(1);
        text->addLayout(badges);
    }
    line->addLayout(text, 1);

    // The buttons sit on the first line, and keep their place while hidden.
    auto *actions = new QWidget(this);
    auto *buttons = new QHBoxLayout(actions);
    buttons->setContentsMargins(0, std::max(0, (QFontMetrics(textFont).height() - m_copyButton->sizeHint().height()) / 2), 0, 0);
    buttons->setSpacing(10);
    m_copyButton->setFrameWidth(16);
    m_copyButton->setToolTip(QStringLiteral("Copy text"));
    m_deleteButton->setToolTip(QStringLiteral("Delete entry"));
    // Symbols only: the names are what a screen reader says.
    m_copyButton->setAccessibleName(QStringLiteral("Copy text"));
    m_deleteButton->setAccessibleName(QStringLiteral("Delete entry"));
    // The buttons have the same names in every row, so their description says which dictation they
    // act on, such as "14:05. Hello. Not pasted".
    QStringList said{row.time, row.text};
    if (row.translationBadge)
        said << *row.translationBadge;
    if (row.notPasted)
        said << QStringLiteral("Not pasted");
    for (SymbolButton *button : {m_copyButton, m_deleteButton}) {
        button->setAccessibleDescription(said.join(QStringLiteral(". ")));
        // Focus changes and arrow keys go to the buttons and not to the row, so the row has to
        // watch them.
        button->installEventFilter(this);
    }
    // Takes Delete out of the Tab order and keeps clicks from focusing it. A direct setFocus call
    // still works, which is how the Right key gets there.
    m_deleteButton->setFocusPolicy(Qt::NoFocus);
    buttons->addWidget(m_copyButton);
    buttons->addWidget(m_deleteButton);
    line->addWidget(actions, 0, Qt::AlignTop);
    setHovering(false);

    connect(m_copyButton, &QAbstractButton::clicked, this, [this] { copyText(); });
    // The callback may be empty, and calling an empty std::function throws.
    connect(m_deleteButton, &QAbstractButton::clicked, this, [this] {
        if (m_onDelete)
            m_onDelete();
    });
}

// Focus events are only noted and still reach the button. An arrow key that moves the focus is
// used up here; Left on Copy and Right on Delete go on as usual.
bool HistoryRecordRow::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
        setHovering(true);  // a focused button is seen, as under the pointer
        break;
    case QEvent::FocusOut:
        // The row stays lit while the pointer is over it or one of its buttons has the focus, so
        // moving between Copy and Delete does not leave it dark.
        setHovering(underMouse() || m_copyButton->hasFocus() || m_deleteButton->hasFocus());
        break;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Right && watched == m_copyButton) {
            m_deleteButton->setFocus(Qt::TabFocusReason);
            return true;
        }
        if (key == Qt::Key_Left && watched == m_deleteButton) {
            m_copyButton->setFocus(Qt::BacktabFocusReason);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Copy stands for both buttons, as setHovering gives them the same opacity.
double HistoryRecordRow::actionsOpacity() const { return m_copyButton->opacity(); }

// The buttons are made transparent and not hidden, because a hidden widget cannot take the focus
// and Copy would drop out of the Tab order.
void HistoryRecordRow::setHovering(bool hovering)
{
    m_hovering = hovering;
    for (SymbolButton *button : {m_copyButton, m_deleteButton})
        button->setOpacity(hovering ? 1.0 : 0.0);
    update();
}

void HistoryRecordRow::enterEvent(QEnterEvent *event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void HistoryRecordRow::leaveEvent(QEvent *event)
{
    // The pointer is gone, so only a focused button can keep the row lit.
    setHovering(m_copyButton->hasFocus() || m_deleteButton->hasFocus());
    QWidget::leaveEvent(event);
}

// Copies the whole text of the row, whatever part of it is selected in the text view.
void HistoryRecordRow::copyText()
{
    // Plain text only: none of the markers the pipeline's own pastes carry.
    m_pasteboard.clearContents();
    (void)m_pasteboard.writeItems({plainTextItem(m_row.text)});
    showCopied(true);
    // A later copy starts the wait again; a row that goes takes its wait with it.
    m_copyReset = Clock::current().scheduleAfter(seconds(kCopyResetDelay), [this] { showCopied(false); });
}

// Sets the flag and the symbol together, so isCopied agrees with what the button shows.
void HistoryRecordRow::showCopied(bool copied)
{
    m_copied = copied;
    m_copyButton->setSymbol(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                            copied ? Theme::success : Theme::inkMuted);
}

// Paints only the background; the child widgets are drawn over it.
void HistoryRecordRow::paintEvent(QPaintEvent *)
{
    if (!m_hovering)
        return;
    QPainter p(this);
    // A copy of the theme's colour, so the lower alpha stays within this row.
    QColor fill = Theme::divider;
    fill.setAlphaF(0.4f);
    p.fillRect(rect(), fill);
}

}  // namespace sorvin
