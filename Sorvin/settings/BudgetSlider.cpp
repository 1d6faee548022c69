/*
 * Converts between slider positions, budget seconds and pixels. CleanupBudgetScale turns positions
 * into seconds for screen readers, while knobCentre() and moveTo() map positions to pixels and
 * back, so painting and dragging agree. The mouse handlers replace QSlider's own: a left press
 * sets the slider-down state, and moves drag the knob only while it holds.
 */
#include "settings/BudgetSlider.h"

#include "platform/NumberFormats.h"
#include "settings/CleanupLevelModel.h"
#include "shell/Theme.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace sorvin {

BudgetSlider::BudgetSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    setRange(0, CleanupBudgetScale::steps);
    setSingleStep(1);
    setPageStep(1);
    setTracking(true);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

std::optional<AccessibleControl::Value> BudgetSlider::accessibleValue() const
{
    const double seconds = CleanupBudgetScale::seconds(value());
    return Value{seconds, CleanupBudgetScale::minimum, CleanupBudgetScale::maximum, CleanupBudgetScale::step,
                 formats::oneDecimal(seconds) + QStringLiteral(" s")};
}

void BudgetSlider::setAccessibleValue(double seconds) { setValue(CleanupBudgetScale::index(seconds)); }

double BudgetSlider::knobCentre(int v) const
{
    // The centre travels the width less one knob, so the knob stays inside at both ends. At a
    // width of 216 with positions 0 to 10, position 5 lies at 8 + 200 * 5 / 10 = 108.
    const double span = width() - kKnob;
    const int range = std::max(1, maximum() - minimum());
    return kKnob / 2 + span * (v - minimum()) / range;
}

void BudgetSlider::moveTo(double x)
{
    const double span = std::max(1.0, width() - kKnob);
    // The inverse of knobCentre(): in the same example x = 108 gives (108 - 8) / 200 = 0.5, hence
    // position 5. A pointer beyond either end clamps to the first or last position.
    const double fraction = std::clamp((x - kKnob / 2) / span, 0.0, 1.0);
    setValue(minimum() + static_cast<int>(std::lround(fraction * (maximum() - minimum()))));
}

void BudgetSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setSliderDown(true);
    moveTo(event->position().x());
    event->accept();
}

void BudgetSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (isSliderDown())
        moveTo(event->position().x());
    event->accept();
}

void BudgetSlider::mouseReleaseEvent(QMouseEvent *event)
{
    setSliderDown(false);
    event->accept();
}

void BudgetSlider::setOpacity(double opacity)
{
    m_opacity = opacity;
    update();
}

void BudgetSlider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    p.setPen(Qt::NoPen);
    const double mid = height() / 2.0;
    // The track runs half its thickness past the outermost knob centres, leaving room for its
    // round ends. It starts at x = 6, while the knob's lowest centre is 8.
    const QRectF track(kKnob / 2 - kTrack / 2, mid - kTrack / 2, width() - kKnob + kTrack, kTrack);
    p.setBrush(Theme::well);
    p.drawRoundedRect(track, kTrack / 2, kTrack / 2);
    const double knob = knobCentre(value());
    p.setBrush(Theme::accent);
    p.drawRoundedRect(QRectF(track.left(), track.top(), knob - track.left(), kTrack), kTrack / 2, kTrack / 2);

    const QRectF circle(knob - kKnob / 2, mid - kKnob / 2, kKnob, kKnob);
    p.setBrush(Theme::knobShadow);
    p.drawEllipse(circle.translated(0, 0.75));
    p.setBrush(Qt::white);
    p.drawEllipse(circle);
    p.setPen(QPen(Theme::controlBorder, 1));
    p.setBrush(Qt::NoBrush);
    // Half a pixel of inset keeps the 1 px outline within the knob's circle.
    p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace sorvin
