#include "shell/Theme.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace sorvin::Theme {

QFont font(double pixelSize, QFont::Weight weight)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSizeF(pixelSize * 72.0 / dpi);
    f.setWeight(weight);
    return f;
}

QFont font(double pixelSize, QFont::Weight weight, double letterSpacing)
{
    QFont f = font(pixelSize, weight);
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

QColor faded(const QColor &color, double opacity, const QColor &over)
{
    const auto mix = [opacity](int a, int b) { return static_cast<int>(std::lround(a * opacity + b * (1 - opacity))); };
    return QColor(mix(color.red(), over.red()), mix(color.green(), over.green()), mix(color.blue(), over.blue()));
}

}  // namespace sorvin::Theme
