#pragma once

#include "shell/AccessibleControl.h"

#include <QSlider>

namespace sorvin {

// The time-budget slider: one position per half second of the budget scale, the track filled
// in the accent colour up to the knob. A press or drag moves the knob to the pointer. Readers
// get its value in seconds, as the label beside it shows, not the position.
class BudgetSlider : public QSlider, public AccessibleControl {
public:
    explicit BudgetSlider(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {200, kHeight}; }
    QSize minimumSizeHint() const override { return {60, kHeight}; }
    // The knob's centre for a position, in this widget's coordinates.
    double knobCentre(int value) const;
    void setOpacity(double opacity);

    QAccessible::Role accessibleRole() const override { return QAccessible::Slider; }
    std::optional<Value> accessibleValue() const override;
    void setAccessibleValue(double seconds) override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    static constexpr int kHeight = 20;
    static constexpr double kKnob = 16, kTrack = 4;
    void moveTo(double x);
    double m_opacity = 1.0;
};

}  // namespace sorvin
