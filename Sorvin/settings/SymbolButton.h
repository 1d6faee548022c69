#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>

namespace sorvin {

// A button drawn as one symbol and nothing else (no frame, no background): the delete and copy
// buttons of list rows.
class SymbolButton : public QAbstractButton {
public:
    SymbolButton(const QString &symbol, double size, QFont::Weight weight, const QColor &color, QWidget *parent = nullptr);

    void setSymbol(const QString &symbol, const QColor &color);
    QString symbol() const { return m_symbol; }
    QColor color() const { return m_color; }
    // A frame wider than the glyph, the glyph centred in it.
    void setFrameWidth(int width);
    // Drawn at this opacity; at 0 it keeps its place and still takes clicks.
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_symbol;
    double m_size;
    QFont::Weight m_weight;
    QColor m_color;
    int m_frameWidth = 0;
    double m_opacity = 1;
};

}  // namespace sorvin
