#pragma once

#include "platform/Clock.h"
#include "settings/HistoryPaneModel.h"

#include <QWidget>

#include <functional>

namespace sorvin {

class Pasteboard;
class SelectableText;
class SymbolButton;

// One dictation of the History pane: its time, its text with the translation and paste badges,
// and the copy and delete buttons that show while the pointer is over the row. After a copy the
// copy button shows a check mark for 1.2 s on the program's clock.
class HistoryRecordRow : public QWidget {
public:
    static constexpr double kCopyResetDelay = 1.2;  // seconds

    HistoryRecordRow(const HistoryPaneModel::Row &row, Pasteboard &pasteboard, std::function<void()> onDelete,
                     QWidget *parent = nullptr);

    const HistoryPaneModel::Row &row() const { return m_row; }
    bool isHovering() const { return m_hovering; }
    void setHovering(bool hovering);
    bool isCopied() const { return m_copied; }
    void copyText();

    SymbolButton *copyButton() const { return m_copyButton; }
    SymbolButton *deleteButton() const { return m_deleteButton; }
    SelectableText *textView() const { return m_text; }
    double actionsOpacity() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void showCopied(bool copied);

    HistoryPaneModel::Row m_row;
    Pasteboard &m_pasteboard;
    std::function<void()> m_onDelete;
    SelectableText *m_text;
    SymbolButton *m_copyButton;
    SymbolButton *m_deleteButton;
    bool m_hovering = false;
    bool m_copied = false;
    TimerHandle m_copyReset;
};

}  // namespace sorvin
