#include "shell/Theme.h"

#include <QGuiApplication>
#include <QScreen>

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

}  // namespace sorvin::Theme
