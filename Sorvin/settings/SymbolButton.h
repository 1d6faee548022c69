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

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_symbol;
    double m_size;
    QFont::Weight m_weight;
    QColor m_color;
    int m_frameWidth = 0;
};

}  // namespace sorvin
