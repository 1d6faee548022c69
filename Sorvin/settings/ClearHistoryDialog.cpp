/*
 * Lays out the question and its two buttons, fixes the window's size to fit them, and reports the
 * answer only as the dialog's result: accepted for Delete All, rejected for Cancel. It deletes
 * nothing itself, so the caller must act on the result.
 */
#include "settings/ClearHistoryDialog.h"

#include "shell/Styles.h"
#include "shell/Theme.h"
#include "shell/WindowLook.h"
#include "shell/WrappedText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace sorvin {

namespace {
constexpr int kPadX = 24, kPadTop = 22, kPadBottom = 20, kGap = 18, kButtonGap = 10;
}

ClearHistoryDialog::ClearHistoryDialog(QWidget *parent)
    : QDialog(parent), m_cancel(new QuietButton(QStringLiteral("Cancel"), false, this)),
      m_deleteAll(new QuietButton(QStringLiteral("Delete All"), true, this))
{
    setWindowTitle(question());
    WindowLook::makeSheet(this);

    const QFont headingFont = Theme::font(13, Theme::semibold);
    auto *heading = new WrappedText(question(), headingFont, Theme::ink, 0, this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPadX, kPadTop, kPadX, kPadBottom);
    column->setSpacing(kGap);
    column->addWidget(heading);
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(kButtonGap);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_deleteAll);
    column->addLayout(buttons);

    // Enter answers "Cancel": nothing is deleted by a key pressed in passing.
    m_cancel->setDefault(true);
    // An auto-default button becomes the default as it takes focus, so tabbing to Delete All would
    // otherwise take Enter away from Cancel.
    m_deleteAll->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_deleteAll, &QPushButton::clicked, this, &QDialog::accept);

    // The wider of heading and button row decides: a 200 px heading over buttons of 80 and 100 px
    // gives max(200, 80 + 10 + 100) + 2 × 24 = 248. Rounding the text width up keeps a lost
    // fraction of a pixel from breaking the line.
    const int text = int(std::ceil(QFontMetricsF(headingFont).horizontalAdvance(question())));
    const int row = m_cancel->sizeHint().width() + kButtonGap + m_deleteAll->sizeHint().width();
    const int width = std::max(text, row) + 2 * kPadX;
    // The height is asked of the filled layout at that width, so widgets must be added before this
    // point.
    setFixedSize(width, column->totalHeightForWidth(width));
}

QPushButton *ClearHistoryDialog::cancelButton() const { return m_cancel; }
QPushButton *ClearHistoryDialog::deleteAllButton() const { return m_deleteAll; }

void ClearHistoryDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    WindowLook::paintSheet(p, *this);
}

}  // namespace sorvin
