#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPainter;

namespace sorvin {

// Sorvin's own icon set, drawn with paths and tinted at draw time, for the symbols the windows
// name ("globe", "sparkles", "checkmark.shield", …). No icon theme is assumed: a desktop without
// one (a CI machine) draws them the same.
class Symbols {
public:
    static bool has(const QString &name);
    // The side of the square a symbol of font size `size` takes.
    static double glyphBox(double size);
    static QStringList names();

    // Draws `name` as a glyph of `size` pixels (the symbol's font size) and `weight`, centred in
    // `box`. An unknown name draws nothing.
    static void paint(QPainter &painter, const QString &name, const QRectF &box, double size, QFont::Weight weight,
                      const QColor &color);
};

// One symbol as a widget: `size` square unless given a wider frame (a sidebar icon column).
class SymbolView : public QWidget {
public:
    SymbolView(const QString &name, double size, QFont::Weight weight, const QColor &color, QWidget *parent = nullptr);

    void setSymbol(const QString &name);
    QString symbol() const { return m_name; }
    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    void setFrameWidth(double width);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_name;
    double m_size;
    QFont::Weight m_weight;
    QColor m_color;
    double m_frameWidth = 0;
};

}  // namespace sorvin
