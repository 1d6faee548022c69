#pragma once

#include <QColor>
#include <QWidget>

namespace sorvin {

// A rounded surface whose children are clipped to its corners: an overlay above the children
// paints what lies outside the rounded shape in the backdrop's colour, then the outline, so a
// child's background never pokes out of a corner. The shadow (1 px down) sits in a bottom margin
// of 1 px that the card keeps free.
class RoundedCard : public QWidget {
public:
    struct Look {
        double radius = 12;
        QColor fill;
        QColor border;
        double borderWidth = 1;
        QColor shadow;  // invalid for none
    };

    explicit RoundedCard(const Look &look, QWidget *parent = nullptr);
    void setLook(const Look &look);
    const Look &look() const { return m_look; }
    // The rounded shape within the widget (above the shadow margin).
    QRectF shapeRect() const;

protected:
    // After children were raised: the corners and outline are drawn above them again.
    void keepOverlayOnTop();
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    bool event(QEvent *event) override;

private:
    class Overlay;
    Look m_look;
    Overlay *m_overlay = nullptr;
};

}  // namespace sorvin
