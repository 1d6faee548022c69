/*
 * Draws named symbols from vector paths held in a table of builder functions. Symbols::paint finds
 * the builder by name, lets it fill an empty Glyph, scales the grid to the requested size around
 * the centre of the box, then paints the fills and after them the strokes in one colour. The
 * weight sets only the pen's width, so filled parts look alike at each weight. SymbolView keeps
 * one set of paint arguments and paints with them over its own rectangle.
 */
#include "shell/Symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <cmath>
#include <functional>
#include <map>

namespace sorvin {
namespace {

// Every symbol is drawn on a 24 × 24 grid: strokes (outlined with the weight's pen) and fills.
struct Glyph {
    // Centre lines: the pen covers half its width on each side, so a shape near the grid's edge
    // needs room for it.
    QPainterPath stroke;
    // Subpaths that overlap here would cut holes, as QPainterPath fills by the odd-even rule
    // unless told otherwise.
    QPainterPath fill;
};

using Builder = std::function<void(Glyph &)>;

QPainterPath line(QPointF a, QPointF b)
{
    QPainterPath p(a);
    p.lineTo(b);
    return p;
}

// Leaves the path open; a closed outline needs its first point repeated at the end. No points give
// an empty path.
QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath p;
    bool first = true;
    for (const QPointF &pt : points) {
        if (first)
            p.moveTo(pt);
        else
            p.lineTo(pt);
        first = false;
    }
    return p;
}

QPainterPath circle(QPointF c, double r)
{
    QPainterPath p;
    p.addEllipse(c, r, r);
    return p;
}

QPainterPath roundedRect(QRectF r, double radius)
{
    QPainterPath p;
    p.addRoundedRect(r, radius, radius);
    return p;
}

// A four-pointed star with concave sides.
QPainterPath sparkle(QPointF c, double r)
{
    QPainterPath p(QPointF(c.x(), c.y() - r));
    // Each side bends towards a control point close to the centre. For r = 8 about (10, 13.5), k
    // is 1.44 and the first side runs from (10, 5.5) to (18, 13.5), pulled towards (11.44, 12.06).
    const double k = 0.18 * r;
    p.quadTo(QPointF(c.x() + k, c.y() - k), QPointF(c.x() + r, c.y()));
    p.quadTo(QPointF(c.x() + k, c.y() + k), QPointF(c.x(), c.y() + r));
    p.quadTo(QPointF(c.x() - k, c.y() + k), QPointF(c.x() - r, c.y()));
    p.quadTo(QPointF(c.x() - k, c.y() - k), QPointF(c.x(), c.y() - r));
    p.closeSubpath();
    return p;
}

const QPainterPath kCheck = polyline({{7, 12.5}, {10.5, 16}, {17, 8.5}});

// A filled shape with a mark cut out of it ("checkmark.circle.fill").
QPainterPath cutOut(const QPainterPath &shape, const QPainterPath &mark, double width)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    // Only an area can be subtracted, so the mark's line is first widened into a band. The hole
    // shows what lies behind the symbol, and its width does not follow the weight.
    return shape.subtracted(stroker.createStroke(mark));
}

QPainterPath shield()
{
    QPainterPath p(QPointF(12, 2.5));
    p.lineTo(19.5, 5.3);
    p.lineTo(19.5, 11);
    p.cubicTo(19.5, 16, 16.2, 19.6, 12, 21.5);
    p.cubicTo(7.8, 19.6, 4.5, 16, 4.5, 11);
    p.lineTo(4.5, 5.3);
    p.closeSubpath();
    return p;
}

QPainterPath triangle()
{
    QPainterPath p(QPointF(10.3, 4));
    // The control points lie beyond the rounded corners and the curve goes only halfway to them:
    // with ends at y = 4 and the control at 1.3, the top reaches y = 2.65.
    p.quadTo(12, 1.3, 13.7, 4);
    p.lineTo(21.3, 17.6);
    p.quadTo(22.8, 20.5, 19.6, 20.5);
    p.lineTo(4.4, 20.5);
    p.quadTo(1.2, 20.5, 2.7, 17.6);
    p.closeSubpath();
    return p;
}

// The radius is half the width of 6.5, which makes both ends half circles.
QPainterPath micBody() { return roundedRect(QRectF(8.75, 2.5, 6.5, 12), 3.25); }

QPainterPath micHolder()
{
    QPainterPath p(QPointF(5.5, 11));
    p.cubicTo(5.5, 15, 8.5, 17.8, 12, 17.8);
    p.cubicTo(15.5, 17.8, 18.5, 15, 18.5, 11);
    p.addPath(line({12, 17.8}, {12, 21.3}));
    p.addPath(line({8.5, 21.3}, {15.5, 21.3}));
    return p;
}

QPainterPath seal()
{
    QPainterPath p;
    const int lobes = 12;
    // Outer and inner points alternate every 15 degrees, beginning at the top: i = 0 gives (12,
    // 2.2), i = 1 about (14.17, 3.89). The last step, i = 24, returns to the first point.
    for (int i = 0; i <= lobes * 2; ++i) {
        const double a = M_PI * i / lobes - M_PI / 2;
        const double r = (i % 2 == 0) ? 9.8 : 8.4;
        const QPointF pt(12 + r * std::cos(a), 12 + r * std::sin(a));
        if (i == 0)
            p.moveTo(pt);
        else
            p.lineTo(pt);
    }
    p.closeSubpath();
    return p;
}

const std::map<QString, Builder> &builders()
{
    // Built on the first call and shared afterwards. Names match exactly, case included, and an
    // entry that repeats a name would be dropped without an error. Several builders only append,
    // so they rely on an empty Glyph.
    static const std::map<QString, Builder> table = {
        {QStringLiteral("circle"), [](Glyph &g) { g.stroke = circle({12, 12}, 9.5); }},
        {QStringLiteral("inset.filled.circle"),
         [](Glyph &g) {
             // Even the boldest pen, 2.3 wide, leaves a gap: the ring's inner edge is at 9.5 -
             // 1.15 = 8.35 and the disc ends at 5.5.
             g.stroke = circle({12, 12}, 9.5);
             g.fill = circle({12, 12}, 5.5);
         }},
        {QStringLiteral("circle.dashed"), [](Glyph &g) {
             for (int i = 0; i < 12; ++i) {
                 // Each dash is a straight chord over 15 of its 30 degrees, about 2.48 long. Round
                 // caps eat into the equal gap: a pen of 1.65 leaves about 0.83, one of 2.3 about
                 // 0.18.
                 const double a0 = 2 * M_PI * i / 12, a1 = a0 + 2 * M_PI / 24;
                 g.stroke.addPath(line({12 + 9.5 * std::cos(a0), 12 + 9.5 * std::sin(a0)},
                                       {12 + 9.5 * std::cos(a1), 12 + 9.5 * std::sin(a1)}));
             }
         }},
        {QStringLiteral("checkmark.circle.fill"), [](Glyph &g) { g.fill = cutOut(circle({12, 12}, 10), kCheck, 2.2); }},
        {QStringLiteral("checkmark"), [](Glyph &g) { g.stroke = polyline({{4.5, 12.5}, {9.5, 17.5}, {19.5, 6}}); }},
        {QStringLiteral("checkmark.shield"),
         [](Glyph &g) {
             g.stroke = shield();
             g.stroke.addPath(polyline({{8.5, 12}, {11, 14.5}, {15.5, 9.3}}));
         }},
        {QStringLiteral("checkmark.seal"),
         [](Glyph &g) {
             g.stroke = seal();
             g.stroke.addPath(polyline({{8.3, 12.2}, {10.9, 14.8}, {15.8, 9.4}}));
         }},
        {QStringLiteral("checkmark.square.fill"),
         [](Glyph &g) { g.fill = cutOut(roundedRect(QRectF(3, 3, 18, 18), 4), kCheck, 2.2); }},
        {QStringLiteral("square"), [](Glyph &g) { g.stroke = roundedRect(QRectF(3.5, 3.5, 17, 17), 3.5); }},
        {QStringLiteral("slider.horizontal.3"),
         [](Glyph &g) {
             const double rows[3] = {6, 12, 18}, knobs[3] = {15, 8, 16};
             for (int i = 0; i < 3; ++i) {
                 // The line stops 0.4 short of the knob's ring, and its round cap closes that gap
                 // without showing inside the ring. In the first row it ends at 12.4 and resumes
                 // at 17.6.
                 g.stroke.addPath(line({3, rows[i]}, {knobs[i] - 2.6, rows[i]}));
                 g.stroke.addPath(line({knobs[i] + 2.6, rows[i]}, {21, rows[i]}));
                 g.stroke.addPath(circle({knobs[i], rows[i]}, 2.2));
             }
         }},
        {QStringLiteral("globe"),
         [](Glyph &g) {
             g.stroke = circle({12, 12}, 9.5);
             QPainterPath meridian;
             meridian.addEllipse(QPointF(12, 12), 4.2, 9.5);
             g.stroke.addPath(meridian);
             g.stroke.addPath(line({2.5, 12}, {21.5, 12}));
             g.stroke.addPath(line({4.2, 7}, {19.8, 7}));
             g.stroke.addPath(line({4.2, 17}, {19.8, 17}));
         }},
        {QStringLiteral("sparkles"),
         [](Glyph &g) {
             g.fill = sparkle({10, 13.5}, 8);
             g.fill.addPath(sparkle({18.5, 5.5}, 3.6));
             g.fill.addPath(sparkle({19, 17.5}, 2.4));
         }},
        {QStringLiteral("character.book.closed"),
         [](Glyph &g) {
             g.stroke = roundedRect(QRectF(5, 2.5, 14.5, 19), 2.2);
             g.stroke.addPath(line({8.2, 2.5}, {8.2, 21.5}));
             g.stroke.addPath(polyline({{11, 15.5}, {13.75, 7.5}, {16.5, 15.5}}));
             // The crossbar ends on the letter's legs, which at y = 12.9 stand at about 11.9 and
             // 15.6; moving it up or down needs new ends.
             g.stroke.addPath(line({11.9, 12.9}, {15.6, 12.9}));
         }},
        {QStringLiteral("clock"),
         [](Glyph &g) {
             g.stroke = circle({12, 12}, 9.5);
             g.stroke.addPath(polyline({{12, 6.5}, {12, 12}, {15.8, 14.2}}));
         }},
        {QStringLiteral("chart.bar.xaxis"),
         [](Glyph &g) {
             g.stroke = line({2.5, 20.5}, {21.5, 20.5});
             // The bars share a bottom at y = 18 (11.5 + 6.5, 4 + 14, 8 + 10), so a new top needs
             // a matching height.
             g.fill = roundedRect(QRectF(4.5, 11.5, 3.6, 6.5), 1);
             g.fill.addPath(roundedRect(QRectF(10.2, 4, 3.6, 14), 1));
             g.fill.addPath(roundedRect(QRectF(15.9, 8, 3.6, 10), 1));
         }},
        {QStringLiteral("info.circle"),
         [](Glyph &g) {
             g.stroke = circle({12, 12}, 9.5);
             g.stroke.addPath(line({12, 11}, {12, 16.8}));
             g.fill = circle({12, 7.6}, 1.35);
         }},
        {QStringLiteral("xmark"),
         [](Glyph &g) {
             g.stroke = line({5.5, 5.5}, {18.5, 18.5});
             g.stroke.addPath(line({18.5, 5.5}, {5.5, 18.5}));
         }},
        {QStringLiteral("trash"),
         [](Glyph &g) {
             g.stroke = line({3.5, 6}, {20.5, 6});
             g.stroke.addPath(polyline({{9, 6}, {9, 3.5}, {15, 3.5}, {15, 6}}));
             g.stroke.addPath(polyline({{5.8, 6}, {6.9, 20.5}, {17.1, 20.5}, {18.2, 6}}));
             g.stroke.addPath(line({10, 10}, {10, 16.5}));
             g.stroke.addPath(line({14, 10}, {14, 16.5}));
         }},
        {QStringLiteral("waveform"),
         [](Glyph &g) {
             const double heights[6] = {4, 10, 17, 8, 13, 5};
             for (int i = 0; i < 6; ++i) {
                 // Bars 3.8 apart fill x from 2.5 to 21.5, each centred on y = 12. The third, 17
                 // high, runs from 3.5 to 20.5 at x = 10.1.
                 const double x = 2.5 + i * 3.8, h = heights[i] / 2;
                 g.stroke.addPath(line({x, 12 - h}, {x, 12 + h}));
             }
         }},
        {QStringLiteral("arrow.right"),
         [](Glyph &g) {
             g.stroke = line({3.5, 12}, {20, 12});
             g.stroke.addPath(polyline({{13.5, 5.5}, {20, 12}, {13.5, 18.5}}));
         }},
        {QStringLiteral("arrow.down.to.line"),
         [](Glyph &g) {
             g.stroke = line({12, 2.5}, {12, 16});
             g.stroke.addPath(polyline({{6, 10}, {12, 16}, {18, 10}}));
             g.stroke.addPath(line({4.5, 20.5}, {19.5, 20.5}));
         }},
        {QStringLiteral("exclamationmark.triangle"),
         [](Glyph &g) {
             g.stroke = triangle();
             g.stroke.addPath(line({12, 8.5}, {12, 13.8}));
             g.fill = circle({12, 17}, 1.3);
         }},
        {QStringLiteral("exclamationmark.triangle.fill"),
         [](Glyph &g) {
             QPainterPath mark = line({12, 8.5}, {12, 13.6});
             QPainterPathStroker stroker;
             stroker.setWidth(2.3);
             stroker.setCapStyle(Qt::RoundCap);
             g.fill = triangle().subtracted(stroker.createStroke(mark)).subtracted(circle({12, 17}, 1.4));
         }},
        {QStringLiteral("doc.on.doc"),
         [](Glyph &g) {
             g.stroke = roundedRect(QRectF(4, 7.5, 11.5, 14), 2.2);
             // The sheet behind shows only where the front one does not cover it.
             QPainterPath back(QPointF(8.5, 6));
             // The outline stays open because the front sheet is only stroked and could not hide
             // lines behind it. It starts at y = 6, above the front's top edge at 7.5, and ends at
             // x = 16.8, right of its edge at 15.5.
             back.lineTo(8.5, 4.7);
             back.quadTo(8.5, 2.5, 10.7, 2.5);
             back.lineTo(17.8, 2.5);
             back.quadTo(20, 2.5, 20, 4.7);
             back.lineTo(20, 14.3);
             back.quadTo(20, 16.5, 17.8, 16.5);
             back.lineTo(16.8, 16.5);
             g.stroke.addPath(back);
         }},
        {QStringLiteral("line.3.horizontal"),
         [](Glyph &g) {
             for (double y : {6.0, 12.0, 18.0})
                 g.stroke.addPath(line({3.5, y}, {20.5, y}));
         }},
        {QStringLiteral("chevron.up.chevron.down"),
         [](Glyph &g) {
             g.stroke = polyline({{7.5, 9.5}, {12, 5}, {16.5, 9.5}});
             g.stroke.addPath(polyline({{7.5, 14.5}, {12, 19}, {16.5, 14.5}}));
         }},
        {QStringLiteral("lightbulb"),
         [](Glyph &g) {
             QPainterPath bulb(QPointF(9, 16.5));
             bulb.cubicTo(9, 13.5, 5.5, 12.5, 5.5, 8.8);
             bulb.cubicTo(5.5, 5.2, 8.4, 2.5, 12, 2.5);
             bulb.cubicTo(15.6, 2.5, 18.5, 5.2, 18.5, 8.8);
             bulb.cubicTo(18.5, 12.5, 15, 13.5, 15, 16.5);
             bulb.closeSubpath();
             g.stroke = bulb;
             g.stroke.addPath(line({9.3, 19.2}, {14.7, 19.2}));
             g.stroke.addPath(line({10.3, 21.6}, {13.7, 21.6}));
         }},
        {QStringLiteral("lock.fill"),
         [](Glyph &g) {
             g.fill = roundedRect(QRectF(5, 10.5, 14, 11), 2.2);
             QPainterPath shackle(QPointF(8, 10.5));
             shackle.lineTo(8, 7.5);
             // Angles count counter-clockwise from the right, so this starts at the left, (8,
             // 7.5), and the negative sweep carries it over the top to (16, 7.5). A positive one
             // would bend down into the body.
             shackle.arcTo(QRectF(8, 3.5, 8, 8), 180, -180);
             shackle.lineTo(16, 10.5);
             g.stroke = shackle;
         }},
        {QStringLiteral("mic.fill"),
         [](Glyph &g) {
             g.fill = micBody();
             g.stroke = micHolder();
         }},
        {QStringLiteral("mic"),
         [](Glyph &g) {
             g.stroke = micBody();
             g.stroke.addPath(micHolder());
         }},
        {QStringLiteral("cpu"),
         [](Glyph &g) {
             // A chip with three pins on every side.
             g.stroke = roundedRect(QRectF(6, 6, 12, 12), 2);
             g.stroke.addPath(roundedRect(QRectF(9.5, 9.5, 5, 5), 1));
             for (double at : {9.0, 12.0, 15.0}) {
                 g.stroke.addPath(line({at, 2.5}, {at, 6}));
                 g.stroke.addPath(line({at, 18}, {at, 21.5}));
                 g.stroke.addPath(line({2.5, at}, {6, at}));
                 g.stroke.addPath(line({18, at}, {21.5, at}));
             }
         }},
        {QStringLiteral("mic.slash"),
         [](Glyph &g) {
             g.stroke = micBody();
             g.stroke.addPath(micHolder());
             g.stroke.addPath(line({4, 3}, {20, 21}));
         }},
        {QStringLiteral("pencil"),
         [](Glyph &g) {
             g.stroke = polyline({{15.5, 4.5}, {19.5, 8.5}, {8.5, 19.5}, {3.5, 20.5}, {4.5, 15.5}, {15.5, 4.5}});
             g.stroke.addPath(line({13, 7}, {17, 11}));
         }},
        {QStringLiteral("keyboard"),
         [](Glyph &g) {
             g.stroke = roundedRect(QRectF(2, 5.5, 20, 13), 2.5);
             g.stroke.addPath(line({8, 15}, {16, 15}));
             for (int row = 0; row < 2; ++row)
                 for (int col = 0; col < 5; ++col)
                     g.fill.addPath(circle({5.6 + col * 3.2, 9 + row * 2.8}, 0.9));
         }},
        {QStringLiteral("accessibility"),
         [](Glyph &g) {
             g.stroke = circle({12, 12}, 10);
             g.fill = circle({12, 6.6}, 1.6);
             g.stroke.addPath(line({6.8, 9.6}, {17.2, 9.6}));
             g.stroke.addPath(line({12, 9.6}, {12, 13.8}));
             g.stroke.addPath(polyline({{9, 18.3}, {12, 13.8}, {15, 18.3}}));
         }},
        {QStringLiteral("character.cursor.ibeam"),
         [](Glyph &g) {
             g.stroke = polyline({{3, 18}, {7.5, 6}, {12, 18}});
             g.stroke.addPath(line({4.6, 14}, {10.4, 14}));
             g.stroke.addPath(line({17.5, 4}, {17.5, 20}));
             g.stroke.addPath(line({15.5, 4}, {19.5, 4}));
             g.stroke.addPath(line({15.5, 20}, {19.5, 20}));
         }},
    };
    return table;
}

double strokeWidth(QFont::Weight weight)
{
    // Heaviest first, as the first match wins; a weight between two steps takes the lower one.
    // Widths are in grid units and grow with the symbol: Medium at size 10 gives 1.85 × 0.5 =
    // 0.925.
    if (weight >= QFont::Bold)
        return 2.3;
    if (weight >= QFont::DemiBold)
        return 2.05;
    if (weight >= QFont::Medium)
        return 1.85;
    return 1.65;
}

}  // namespace

// A symbol of font size s is drawn on a grid of 1.2 s, its strokes inset from the grid's edge,
// so it stands as tall as the capitals beside it.
double Symbols::glyphBox(double size) { return size * 1.2; }

bool Symbols::has(const QString &name) { return builders().count(name) > 0; }

// Sorted by name, since the map is walked in key order.
QStringList Symbols::names()
{
    QStringList out;
    for (const auto &[name, build] : builders())
        out << name;
    return out;
}

void Symbols::paint(QPainter &painter, const QString &name, const QRectF &box, double size, QFont::Weight weight,
                    const QColor &color)
{
    // An unknown name paints nothing and leaves the painter untouched; has() tells beforehand.
    const auto it = builders().find(name);
    if (it == builders().end())
        return;
    Glyph glyph;
    it->second(glyph);
    // The hint and the transform set below must not leak into the caller's later drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double scale = glyphBox(size) / 24.0;
    // Puts the grid's centre on the box's centre, before scale() because the offset is in the
    // caller's units. For size 10 in a 20 × 20 box at the origin, it is 10 - 12 × 0.5 = 4. The box
    // only places the symbol: a larger size spills over.
    painter.translate(box.center().x() - 12 * scale, box.center().y() - 12 * scale);
    painter.scale(scale, scale);
    if (!glyph.fill.isEmpty())
        painter.fillPath(glyph.fill, color);
    if (!glyph.stroke.isEmpty()) {
        QPen pen(color, strokeWidth(weight), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.strokePath(glyph.stroke, pen);
    }
    painter.restore();
}

SymbolView::SymbolView(const QString &name, double size, QFont::Weight weight, const QColor &color, QWidget *parent)
    : QWidget(parent), m_name(name), m_size(size), m_weight(weight), m_color(color)
{
    // Holds the layout to sizeHint(); the symbol would not grow with a larger frame.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A repaint is enough, as the size hint does not depend on the name.
void SymbolView::setSymbol(const QString &name)
{
    m_name = name;
    update();
}

void SymbolView::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void SymbolView::setFrameWidth(double width)
{
    m_frameWidth = width;
    // The size hint follows the frame width, so the layout has to ask for it again.
    updateGeometry();
}

QSize SymbolView::sizeHint() const
{
    // Rounded up so the glyph's box is not cut: size 13 gives 15.6, so 16. A frame width above
    // zero replaces only the width; zero or less falls back to the square.
    const int side = static_cast<int>(std::ceil(Symbols::glyphBox(m_size)));
    return {m_frameWidth > 0 ? static_cast<int>(std::ceil(m_frameWidth)) : side, side};
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Centred on the actual rectangle, so a wider frame leaves the symbol in the middle.
    Symbols::paint(p, m_name, QRectF(rect()), m_size, m_weight, m_color);
}

}  // namespace sorvin
