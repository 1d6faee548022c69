#pragma once

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace sorvin {

class WrappedText;

// The page every pane sits in: a vertically scrolling column with the pane's title on top,
// 40 px below the page's top edge, and the content under it. The title scrolls with the content.
class PaneScaffold : public QWidget {
public:
    explicit PaneScaffold(const QString &title, QWidget *parent = nullptr);

    // Where the pane puts its content, top to bottom, leading-aligned, no spacing between items.
    QVBoxLayout *content() const { return m_content; }
    QScrollArea *scrollArea() const { return m_scroll; }
    WrappedText *titleText() const { return m_title; }

private:
    QScrollArea *m_scroll;
    WrappedText *m_title;
    QVBoxLayout *m_content;
};

}  // namespace sorvin
