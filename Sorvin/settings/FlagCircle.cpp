/*
 * Draws the round language marks, both as widgets and as menu icons. The static paint functions do
 * the drawing; the paint events and outputLanguageIcon() only supply a painter and a box, so a
 * mark looks alike in both uses. Each paint function saves and restores the painter, so the
 * caller's clip, transform and pen survive the call.
 */
#include "settings/FlagCircle.h"

#include "shell/Symbols.h"
#include "shell/Theme.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <map>

namespace sorvin {

namespace {

const QColor kRim{0, 0, 0, 31};  // black at 12 %

QSize squareOf(double size)
{
    // Rounded up so that a fractional mark still fits its widget: 17.5 gives 18 by 18.
    const int side = static_cast<int>(std::ceil(size));
    return {side, side};
}

}  // namespace

FlagCircle::FlagCircle(DictationLanguage language, double size, QWidget *parent)
    : QWidget(parent), m_language(language), m_size(size)
{
    setFixedSize(sizeHint());
}

QSize FlagCircle::sizeHint() const { return squareOf(m_size); }

void FlagCircle::drawEnglishFlag(QPainter &p, double w, double h)
{
    p.fillRect(QRectF(0, 0, w, h), QColor(0x01, 0x21, 0x69));
    // The stripes are shares of the height. At h = 100 the white diagonals are 24 wide and the red
    // ones on them 10.8; the white cross is 36 wide and the red one 19.8.
    const double s = 0.24 * h;
    QPainterPath diagonals;
    diagonals.moveTo(0, 0);
    diagonals.lineTo(w, h);
    diagonals.moveTo(w, 0);
    diagonals.lineTo(0, h);
    p.strokePath(diagonals, QPen(Qt::white, s));
    const QColor red(0xC8, 0x10, 0x2E);
    p.strokePath(diagonals, QPen(red, 0.45 * s));
    const double g = 0.36 * h;
    // Filled after the diagonals, so that the cross covers them where they meet.
    p.fillRect(QRectF(w / 2 - g / 2, 0, g, h), Qt::white);
    p.fillRect(QRectF(0, h / 2 - g / 2, w, g), Qt::white);
    const double r = 0.55 * g;
    p.fillRect(QRectF(w / 2 - r / 2, 0, r, h), red);
    p.fillRect(QRectF(0, h / 2 - r / 2, w, r), red);
}

void FlagCircle::drawSwedishFlag(QPainter &p, double w, double h)
{
    p.fillRect(QRectF(0, 0, w, h), QColor(0x00, 0x6A, 0xA7));
    const double f = 0.24 * h;
    const QColor yellow(0xFE, 0xCC, 0x02);
    // The upright bar is centred left of the middle: on a 100 by 100 canvas it runs from x = 26 to
    // 50.
    p.fillRect(QRectF(0.38 * w - f / 2, 0, f, h), yellow);
    p.fillRect(QRectF(0, h / 2 - f / 2, w, f), yellow);
}

void FlagCircle::paint(QPainter &p, DictationLanguage language, const QRectF &box)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(box);
    // Set before the translation, because the circle is in the caller's coordinates while the
    // flags are drawn from the origin.
    p.setClipPath(circle);
    p.translate(box.topLeft());
    if (language == DictationLanguage::english)
        drawEnglishFlag(p, box.width(), box.height());
    else
        drawSwedishFlag(p, box.width(), box.height());
    // Undoes the translation before the rim is drawn; otherwise a box at (10, 5) would get its rim
    // near (20, 10).
    p.restore();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kRim, 0.5));
    p.setBrush(Qt::NoBrush);
    // Inset by half the pen's width, so the outer edge of the line meets the edge of the box.
    p.drawEllipse(box.adjusted(0.25, 0.25, -0.25, -0.25));
    p.restore();
}

void FlagCircle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, m_language, QRectF(0, 0, m_size, m_size));
}

AsSpokenCircle::AsSpokenCircle(double size, QWidget *parent) : QWidget(parent), m_size(size) { setFixedSize(sizeHint()); }

QSize AsSpokenCircle::sizeHint() const { return squareOf(m_size); }

void AsSpokenCircle::paint(QPainter &p, const QRectF &box)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::tileFill);
    p.drawEllipse(box);
    const double symbol = box.width() * 0.5;
    Symbols::paint(p, QStringLiteral("waveform"), box, symbol, Theme::semibold, Theme::inkSecondary);
    p.restore();
}

void AsSpokenCircle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, QRectF(0, 0, m_size, m_size));
}

std::optional<QIcon> outputLanguageIcon(OutputLanguage language)
{
    // A plain map without a lock: calls have to stay on the GUI thread, which QPixmap needs as
    // well.
    static std::map<OutputLanguage, QIcon> cache;
    if (const auto it = cache.find(language); it != cache.end())
        return it->second;
    constexpr double kSize = 16, kScale = 4;
    QImage image(static_cast<int>(kSize * kScale), static_cast<int>(kSize * kScale), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    // A new QImage starts with undefined pixels, and the corners outside the circle are not
    // painted over.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is converted.
        QPainter p(&image);
        p.scale(kScale, kScale);
        const QRectF box(0, 0, kSize, kSize);
        if (language == OutputLanguage::english)
            FlagCircle::paint(p, DictationLanguage::english, box);
        else
            AsSpokenCircle::paint(p, box);
    }
    // Makes the 64 pixel image count as 64 / 4 = 16 px in layouts.
    image.setDevicePixelRatio(kScale);
    QIcon icon(QPixmap::fromImage(image));
    cache.emplace(language, icon);
    return icon;
}

}  // namespace sorvin
