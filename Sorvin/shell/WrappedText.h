#pragma once

#include "shell/AccessibleControl.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QTextLayout;

namespace sorvin {

// Text that wraps to the width it is given and is always as tall as all its lines, with extra
// space between lines (a label cannot add line spacing). Captions, subtitles, examples and
// descriptions are all this widget. Readers get it as text.
class WrappedText : public QWidget, public AccessibleControl {
    Q_OBJECT

public:
    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
    WrappedText(const QString &text, const QFont &font, const QColor &color, double lineSpacing = 0,
                QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    void setTextFont(const QFont &font);
    void setLineSpacing(double spacing);
    double lineSpacing() const { return m_lineSpacing; }
    void setAlignment(Qt::Alignment alignment);  // Qt::AlignLeft, AlignHCenter or AlignRight
    // The last two words wrap together, so no word stands alone on the last line.
    void keepLastWordsTogether();
    // Lines never grow wider than this, even with more room (a centred subtitle); 0 for no cap.
    void setMaximumTextWidth(int width);

    // How many lines the text takes at `width`.
    int lineCount(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *event) override;

private:
    double layOut(QTextLayout &layout, double width) const;
    int textWidth(int width) const;
    void relayout();

    QString laidOutText() const;

    QString m_text;
    bool m_keepLastWords = false;
    QColor m_color;
    double m_lineSpacing;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    int m_maxTextWidth = 0;
};

}  // namespace sorvin
