#pragma once

#include <QDialog>

class QPushButton;

namespace sorvin {

class QuietButton;

// The question asked before the whole history goes: "Delete all stored dictations?" as its
// heading, then "Cancel" (the default) and the destructive "Delete All". A sheet over the
// settings window, as wide as its text, so no title is ever cut.
class ClearHistoryDialog : public QDialog {
public:
    explicit ClearHistoryDialog(QWidget *parent);

    static QString question() { return QStringLiteral("Delete all stored dictations?"); }
    QPushButton *cancelButton() const;
    QPushButton *deleteAllButton() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QuietButton *m_cancel;
    QuietButton *m_deleteAll;
};

}  // namespace sorvin
