#pragma once

#include <QTextEdit>

namespace sorvin {

// Wrapped text the mouse can select and copy from, with extra space between lines, always as
// tall as all its lines (never scrolled, never cut off). Set as plain text: nothing in it is
// read as markup.
class SelectableText : public QTextEdit {
    Q_OBJECT

public:
    SelectableText(const QString &text, const QFont &font, const QColor &color, double lineSpacing, QWidget *parent = nullptr);

    QString text() const { return toPlainText(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

}  // namespace sorvin
