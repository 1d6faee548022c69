/*
 * Puts a frameless, transparent line edit inside a widget that paints the white background and the
 * border itself. The edit holds the text and does the typing; the outer widget passes its focus on
 * to it.
 */
#include "settings/RoundedTextField.h"

#include "shell/Theme.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

namespace sorvin {
namespace {

// A frameless line edit keeps a margin of its own on each side; the inset counts it.
constexpr int kEditOwnMargin = 2;

}  // namespace

RoundedTextField::RoundedTextField(const QString &placeholder, double fontSize, QWidget *parent)
    : QWidget(parent), m_edit(new QLineEdit(this))
{
    auto *layout = new QHBoxLayout(this);
    // 12 - 2 gives a layout margin of 10, and the edit's own 2 brings the text to 12.
    layout->setContentsMargins(12 - kEditOwnMargin, 7, 12 - kEditOwnMargin, 7);
    layout->addWidget(m_edit);
    m_edit->setFrame(false);
    m_edit->setFont(Theme::font(fontSize));
    m_edit->setPlaceholderText(placeholder);
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette pal = m_edit->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, Theme::ink);
    pal.setColor(QPalette::PlaceholderText, Theme::inkTertiary);
    m_edit->setPalette(pal);
    setFocusProxy(m_edit);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RoundedTextField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(r, 8, 8);
    p.setPen(QPen(Theme::controlBorder, 1));
    p.setBrush(Qt::NoBrush);
    // A 1 px pen straddles its path, so half a pixel inwards keeps the stroke within the widget;
    // the radius shrinks by the same half.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
}

}  // namespace sorvin
