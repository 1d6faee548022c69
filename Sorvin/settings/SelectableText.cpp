/*
 * Turns a text edit into a read-only, wrapping label that tells layouts how tall it must be for a
 * given width. The scroll bars are off, so the whole text shows only if the layout honours
 * heightForWidth.
 */
#include "settings/SelectableText.h"

#include <QTextCursor>

#include <cmath>
#include <memory>

namespace sorvin {

SelectableText::SelectableText(const QString &text, const QFont &font, const QColor &color, double lineSpacing, QWidget *parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, color);
    setPalette(pal);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setPlainText(text);

    QTextBlockFormat spacing;
    spacing.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    // The spacing is merged into blocks that already exist, so the text has to be set first.
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(spacing);

    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int SelectableText::heightForWidth(int width) const
{
    // Measures a copy, so asking about a width does not rewrap the text on screen.
    const std::unique_ptr<QTextDocument> laidOut(document()->clone());
    laidOut->setDefaultFont(font());
    // A negative text width would turn wrapping off, so the width is held at 1 or more.
    laidOut->setTextWidth(std::max(1, width));
    return static_cast<int>(std::ceil(laidOut->size().height()));
}

QSize SelectableText::sizeHint() const
{
    const int width = static_cast<int>(std::ceil(document()->idealWidth()));
    return {width, heightForWidth(width)};
}

QSize SelectableText::minimumSizeHint() const { return {0, fontMetrics().height()}; }

}  // namespace sorvin
