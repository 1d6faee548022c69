#pragma once

// The pill's small self-animating elements, as pure functions of time so that every frame is
// reproducible: the recording light, the start spinner, the shimmering working label, the
// hands-free timer and the copied check mark.

#include "platform/Clock.h"

#include <QString>

namespace sorvin::pill {

// Seconds since 1 January 2001 (the reference the spinner and shimmer phases are taken from), so
// that two labels shown at different moments stay in step.
double referenceSeconds(Date now);

// PulsingDot: full opacity when inserted, easing to 0.45 over 0.8 s and back, forever.
double pulsingDotOpacity(double secondsSinceInsertion);

// StartingSpinner: rotation in degrees, one turn per 1.1 s, from the clock.
double spinnerAngle(Date now);
inline constexpr double kSpinnerArc = 0.72;

// ShimmerText: horizontal offset of the bright band from the text's centre, −80…+80 pt per 1.8 s.
double shimmerOffset(Date now);
inline constexpr double kShimmerBandWidth = 50;

// ElapsedTimeText: "m:ss" with minutes unbounded; 0:00 before the start.
QString elapsedText(Date start, Date now);

// CopiedBadge: a spring (response 0.3 s, damping 0.55) from 0.3 to 1 in scale and 0 to 1 in
// opacity from the moment it is inserted.
struct BadgeFrame {
    double scale;
    double opacity;
};
BadgeFrame copiedBadgeFrame(double secondsSinceInsertion);

}  // namespace sorvin::pill
