#include "shell/WrappedText.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace sorvin {

WrappedText::WrappedText(const QString &text, const QFont &font, const QColor &color, double lineSpacing, QWidget *parent)
    : QWidget(parent), m_text(text), m_color(color), m_lineSpacing(lineSpacing)
{
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);  // painted text: screen readers get it by name
}

void WrappedText::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    relayout();
}

void WrappedText::keepLastWordsTogether()
{
    m_keepLastWords = true;
    relayout();
}

QString WrappedText::laidOutText() const
{
    QString text = m_text;
    if (m_keepLastWords) {
        // The last space of the text, unless a line break comes after it, no longer breaks.
        const qsizetype space = text.lastIndexOf(u' ');
        if (space > 0 && text.indexOf(u'\n', space) < 0)
            text[space] = QChar::Nbsp;
    }
    text.replace(u'\n', QChar::LineSeparator);
    return text;
}

void WrappedText::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void WrappedText::setTextFont(const QFont &font)
{
    setFont(font);
    relayout();
}

void WrappedText::setLineSpacing(double spacing)
{
    m_lineSpacing = spacing;
    relayout();
}

void WrappedText::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void WrappedText::setMaximumTextWidth(int width)
{
    m_maxTextWidth = width;
    relayout();
}

void WrappedText::relayout()
{
    updateGeometry();
    update();
}

void WrappedText::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

int WrappedText::textWidth(int width) const
{
    return m_maxTextWidth > 0 ? std::min(width, m_maxTextWidth) : width;
}

// Lays the text out at `width` and returns its height: every line's own height, plus the
// extra spacing between lines (none after the last).
double WrappedText::layOut(QTextLayout &layout, double width) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(font());
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        if (line.lineNumber() > 0)
            y += m_lineSpacing;
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

int WrappedText::lineCount(int width) const
{
    QTextLayout layout(laidOutText());
    layOut(layout, textWidth(width));
    return layout.lineCount();
}

int WrappedText::heightForWidth(int width) const
{
    if (m_text.isEmpty())
        return 0;
    QTextLayout layout(laidOutText());
    return static_cast<int>(std::ceil(layOut(layout, textWidth(width))));
}

QSize WrappedText::sizeHint() const
{
    // Ideal width: the longest paragraph on one line (capped), so a short text stays compact.
    const QFontMetricsF metrics(font());
    double widest = 0;
    for (const QString &paragraph : m_text.split(u'\n'))
        widest = std::max(widest, metrics.horizontalAdvance(paragraph));
    int width = static_cast<int>(std::ceil(widest)) + 1;
    if (m_maxTextWidth > 0)
        width = std::min(width, m_maxTextWidth);
    return {width, heightForWidth(width)};
}

QSize WrappedText::minimumSizeHint() const
{
    // Never narrower than the longest word, so a word is never cut.
    const QFontMetricsF metrics(font());
    double longestWord = 0;
    for (const QString &word : QString(m_text).replace(u'\n', u' ').split(u' ', Qt::SkipEmptyParts))
        longestWord = std::max(longestWord, metrics.horizontalAdvance(word));
    const int width = std::min(sizeHint().width(), static_cast<int>(std::ceil(longestWord)) + 1);
    return {width, heightForWidth(width)};
}

void WrappedText::paintEvent(QPaintEvent *)
{
    if (m_text.isEmpty())
        return;
    QTextLayout layout(laidOutText());
    const int width = textWidth(this->width());
    layOut(layout, width);
    QPainter p(this);
    p.setPen(m_color);
    double x = 0;
    if (m_alignment & Qt::AlignHCenter)
        x = (this->width() - width) / 2.0;
    else if (m_alignment & Qt::AlignRight)
        x = this->width() - width;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        double lineX = x;
        if (m_alignment & Qt::AlignHCenter)
            lineX += (width - line.naturalTextWidth()) / 2.0;
        else if (m_alignment & Qt::AlignRight)
            lineX += width - line.naturalTextWidth();
        line.draw(&p, QPointF(lineX, 0));
    }
}

}  // namespace sorvin
