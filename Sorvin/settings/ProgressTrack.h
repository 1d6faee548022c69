#pragma once

#include <QWidget>

namespace sorvin {

// A thin linear progress bar: the filled part in the accent colour over the empty track, as
// wide as it is given.
class ProgressTrack : public QWidget {
public:
    explicit ProgressTrack(double fraction = 0, QWidget *parent = nullptr);

    void setFraction(double fraction);  // clamped to 0…1
    double fraction() const { return m_fraction; }
    QSize sizeHint() const override { return {120, 6}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    double m_fraction;
};

}  // namespace sorvin
