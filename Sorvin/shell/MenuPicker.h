#pragma once

#include <QComboBox>

class QPainter;

namespace sorvin {

// A pop-up choice drawn as our menu field: the current item's text on a white rounded field
// outlined inside its edge, and the up-and-down chevron. Everything else is the combo box's own
// (the list it opens, the arrow keys, what assistive technologies read), so callers fill and
// read it as one. As wide as its widest item, so a choice never makes it jump.
class MenuPicker : public QComboBox {
    Q_OBJECT

public:
    explicit MenuPicker(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;
};

// The face every menu field shares (the pickers, the output-language menu, the app chooser):
// white, rounded, a 1 px border inside its edge.
void paintMenuField(QPainter &painter, const QRectF &shape, double radius = 7);

// The chevron a menu field ends with, in the box it is drawn in at the right of `field`.
struct MenuChevron {
    static constexpr double size = 9;
    static double width();
    static void paint(QPainter &painter, const QRectF &field, double right);
};

}  // namespace sorvin
