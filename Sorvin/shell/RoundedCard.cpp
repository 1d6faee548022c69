#include "shell/RoundedCard.h"

#include "shell/FocusRing.h"

#include <QChildEvent>
#include <QPainter>
#include <QPainterPath>

namespace sorvin {

class RoundedCard::Overlay : public QWidget {
public:
    explicit Overlay(RoundedCard *card) : QWidget(card), m_card(card)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const Look &look = m_card->look();
        const QRectF shape = m_card->shapeRect();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Corners: whatever the card stands on, drawn over the children outside the shape.
        QPainterPath outside;
        outside.addRect(QRectF(rect()));
        QPainterPath rounded;
        rounded.addRoundedRect(shape, look.radius, look.radius);
        outside = outside.subtracted(rounded);
        const QWidget *backdrop = m_card->parentWidget() ? m_card->parentWidget() : m_card;
        p.fillPath(outside, backdrop->palette().color(QPalette::Window));
        if (look.shadow.isValid()) {
            QPainterPath below;
            below.addRoundedRect(shape.translated(0, 1), look.radius, look.radius);
            p.fillPath(below.subtracted(rounded), look.shadow);
        }
        if (look.border.isValid() && look.borderWidth > 0) {
            const double inset = look.borderWidth / 2;
            p.setPen(QPen(look.border, look.borderWidth));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(shape.adjusted(inset, inset, -inset, -inset), look.radius - inset, look.radius - inset);
        }
        FocusRing::paintIfShown(p, *m_card, shape, look.radius);  // a card that takes focus (a choice)
    }

private:
    RoundedCard *m_card;
};

RoundedCard::RoundedCard(const Look &look, QWidget *parent) : QWidget(parent), m_look(look)
{
    m_overlay = new Overlay(this);
}

void RoundedCard::setLook(const Look &look)
{
    m_look = look;
    update();
    m_overlay->update();
}

QRectF RoundedCard::shapeRect() const
{
    return QRectF(rect()).adjusted(0, 0, 0, m_look.shadow.isValid() ? -1 : 0);
}

void RoundedCard::keepOverlayOnTop() { m_overlay->raise(); }

void RoundedCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_look.fill);
    p.drawRoundedRect(shapeRect(), m_look.radius, m_look.radius);
}

void RoundedCard::resizeEvent(QResizeEvent *)
{
    m_overlay->setGeometry(rect());
}

bool RoundedCard::event(QEvent *event)
{
    // Children added later must stay under the overlay.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) {
        auto *child = static_cast<QChildEvent *>(event)->child();
        if (m_overlay && child != m_overlay && child->isWidgetType())
            m_overlay->raise();
    }
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        m_overlay->update();
    return QWidget::event(event);
}

}  // namespace sorvin
