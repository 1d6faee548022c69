#pragma once

#include <QString>
#include <QWidget>

namespace sorvin {

// A rounded tile with a symbol in the accent colour (page emblems, list icons). It fills the
// frame it is given.
class SymbolTile : public QWidget {
public:
    SymbolTile(const QString &symbol, double cornerRadius, double symbolSize, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_symbol;
    double m_radius;
    double m_symbolSize;
};

}  // namespace sorvin
