#include "shell/PillIndicators.h"

#include <cmath>
#include <numbers>

namespace sorvin::pill {

double referenceSeconds(Date now)
{
    using namespace std::chrono;
    static const Date reference = sys_days(year(2001) / January / 1);
    return duration<double>(now - reference).count();
}

double pulsingDotOpacity(double t)
{
    if (t <= 0)
        return 1.0;
    const double period = 0.8;
    const double cycle = std::fmod(t, 2 * period);
    double x = cycle < period ? cycle / period : 2 - cycle / period;  // 0→1→0
    const double eased = 0.5 - 0.5 * std::cos(std::numbers::pi * x);  // ease in-out
    return 1.0 - 0.55 * eased;
}

double spinnerAngle(Date now)
{
    const double phase = std::fmod(referenceSeconds(now), 1.1);
    return phase / 1.1 * 360.0;
}

double shimmerOffset(Date now)
{
    const double p = std::fmod(referenceSeconds(now), 1.8);
    return p / 1.8 * 160.0 - 80.0;
}

QString elapsedText(Date start, Date now)
{
    const double elapsed = std::chrono::duration<double>(now - start).count();
    long long s = static_cast<long long>(std::trunc(elapsed));
    if (s < 0)
        s = 0;
    return QString::asprintf("%lld:%02lld", s / 60, s % 60);
}

BadgeFrame copiedBadgeFrame(double t)
{
    if (t <= 0)
        return {0.3, 0.0};
    // Damped spring: response 0.3 s → ω = 2π / 0.3, damping ratio ζ = 0.55.
    const double omega = 2 * std::numbers::pi / 0.3;
    const double zeta = 0.55;
    const double wd = omega * std::sqrt(1 - zeta * zeta);
    const double decay = std::exp(-zeta * omega * t);
    const double progress = 1 - decay * (std::cos(wd * t) + zeta * omega / wd * std::sin(wd * t));
    const double scale = 0.3 + 0.7 * progress;
    const double opacity = std::clamp(progress, 0.0, 1.0);
    return {scale, opacity};
}

}  // namespace sorvin::pill
