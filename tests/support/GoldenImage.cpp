#include "support/GoldenImage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace sorvin::test {
namespace {

// A pixel differs when a channel is more than this far off. Where the golden is flat (the pixel
// and its eight neighbours one colour: fills, grounds, rules) nothing rounds another way, so a
// little slack is enough and a recoloured element fails; at an edge that antialiasing or a
// blending path rounds another way a channel moves by much more.
constexpr int kFlatTolerance = 6;
constexpr int kEdgeTolerance = 48;
constexpr int kFlatNeighbourSpread = 2;  // neighbours this close count as one colour

int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

// Whether the golden's pixel at (x, y) lies inside a flat area.
bool isFlat(const QImage &golden, int x, int y)
{
    const QRgb centre = golden.pixel(x, y);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= golden.width() || ny >= golden.height())
                continue;
            if (channelDistance(golden.pixel(nx, ny), centre) > kFlatNeighbourSpread)
                return false;
        }
    }
    return true;
}
// A page matches while at most this many pixels differ. The shortest lines of text on the pages
// (a caption's last word, "Model).") paint well over a hundred pixels past the tolerance; a
// share of the page (1 % is thousands of pixels) let a whole caption line go missing.
constexpr qint64 kDifferingPixels = 40;

QString goldenPath(const QString &name) { return QStringLiteral(SORVIN_SOURCE_DIR "/tests/%1.png").arg(name); }

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

}  // namespace

QImage grabWidget(QWidget &widget, QSize size)
{
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.resize(size);
    widget.show();
    settle();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

::testing::AssertionResult matchesGolden(const QImage &rawImage, const QString &name)
{
    if (qEnvironmentVariableIntValue("SORVIN_WRITE_GOLDENS") != 1)
        return sameAsGolden(rawImage, name);
    const QImage image = rawImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QString path = goldenPath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path))
        return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
    std::cout << "wrote golden image " << path.toStdString() << "\n";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameAsGolden(const QImage &rawImage, const QString &name)
{
    const QFontInfo pinned(QFont(QStringLiteral("DejaVu Sans")));
    if (pinned.family() != QLatin1String("DejaVu Sans"))
        return ::testing::AssertionFailure() << "the pinned font DejaVu Sans is not installed (got "
                                             << pinned.family().toStdString() << ")";
    const QImage image = rawImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QString path = goldenPath(name);
    if (!QFile::exists(path))
        return ::testing::AssertionFailure() << "no golden image " << path.toStdString()
                                             << " (tools/write-goldens writes it)";
    const QImage golden = QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QString actualPath = QDir::tempPath() + QStringLiteral("/sorvin-goldens/") + name + QStringLiteral(".png");
    const auto keepActual = [&] {
        QDir().mkpath(QFileInfo(actualPath).absolutePath());
        image.save(actualPath);
    };
    if (golden.size() != image.size()) {
        keepActual();
        return ::testing::AssertionFailure() << name.toStdString() << ": size " << image.width() << "×" << image.height()
                                             << ", golden " << golden.width() << "×" << golden.height() << " (drawn: "
                                             << actualPath.toStdString() << ")";
    }
    qint64 differing = 0;
    QRect where;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *a = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        const QRgb *b = reinterpret_cast<const QRgb *>(golden.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int d = channelDistance(a[x], b[x]);
            if (d > kFlatTolerance && (d > kEdgeTolerance || isFlat(golden, x, y))) {
                ++differing;
                where |= QRect(x, y, 1, 1);
            }
        }
    }
    if (differing > kDifferingPixels) {
        keepActual();
        return ::testing::AssertionFailure() << name.toStdString() << ": " << differing << " pixels differ (at most "
                                             << kDifferingPixels << "), within x " << where.left() << "–" << where.right()
                                             << ", y " << where.top() << "–" << where.bottom()
                                             << "; drawn: " << actualPath.toStdString();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace sorvin::test
