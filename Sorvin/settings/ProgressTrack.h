#pragma once

#include "shell/AccessibleControl.h"

#include <QWidget>

namespace sorvin {

// A thin linear progress bar: the filled part in the accent colour over the empty track, as
// wide as it is given. Readers get a progress bar and its percentage; its owner names it.
class ProgressTrack : public QWidget, public AccessibleControl {
public:
    explicit ProgressTrack(double fraction = 0, QWidget *parent = nullptr);

    void setFraction(double fraction);  // clamped to 0…1
    double fraction() const { return m_fraction; }
    QSize sizeHint() const override { return {120, 6}; }
    QAccessible::Role accessibleRole() const override { return QAccessible::ProgressBar; }
    std::optional<Value> accessibleValue() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    double m_fraction;
};

}  // namespace sorvin
