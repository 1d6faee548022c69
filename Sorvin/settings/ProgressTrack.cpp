/*
 * Draws a progress fraction as a filled pill over an empty one and reports it to accessibility
 * clients in whole percent. The constructor and the setter both clamp before storing, and painting
 * and reporting read that one value.
 */
#include "settings/ProgressTrack.h"

#include "shell/Theme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace sorvin {
namespace {
// Rounds down, so 0.999 gives 99, not 100. The small addend undoes binary error: 0.29 * 100 comes
// out just under 29 and would give 28.
int percent(double fraction) { return static_cast<int>(std::floor(fraction * 100 + 1e-9)); }
}  // namespace

ProgressTrack::ProgressTrack(double fraction, QWidget *parent) : QWidget(parent), m_fraction(std::clamp(fraction, 0.0, 1.0))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(6);
}

void ProgressTrack::setFraction(double fraction)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction == m_fraction)
        return;
    const int before = percent(m_fraction);
    m_fraction = fraction;
    update();
    // A move from 0.501 to 0.504 repaints but is not announced: both read 50.
    if (percent(m_fraction) != before) {
        QAccessibleValueChangeEvent event(this, percent(m_fraction));
        tellReaders(event);
    }
}

std::optional<AccessibleControl::Value> ProgressTrack::accessibleValue() const
{
    const int shown = percent(m_fraction);
    return Value{double(shown), 0, 100, 1, QString::number(shown) + QStringLiteral(" %")};
}

void ProgressTrack::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track(rect());
    const double radius = track.height() / 2;
    p.setBrush(Theme::well);
    p.drawRoundedRect(track, radius, radius);
    if (m_fraction <= 0)
        return;
    p.setBrush(Theme::accent);
    // Never narrower than it is high: at 120 by 6, a fraction of 0.01 would be 1.2 px, so a 6 px
    // dot is drawn.
    p.drawRoundedRect(QRectF(track.left(), track.top(), std::max(track.height(), track.width() * m_fraction), track.height()),
                      radius, radius);
}

}  // namespace sorvin
