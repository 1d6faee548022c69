#pragma once

#include "shell/KeyGuide.h"

#include <QWidget>

class QLabel;
class QTextEdit;
class QPushButton;

namespace sorvin {

class WrappedText;

// The guide to the key in a Wayland session: which way works, what to grant or paste, a button
// to the desktop's settings page and "Test the key", which waits for one press.
class KeyGuideBox : public QWidget {
    Q_OBJECT

public:
    KeyGuideBox(const KeyGuideServices &services, QWidget *parent = nullptr);
    ~KeyGuideBox() override;

    // Shows the trigger the desktop has bound by now.
    void refresh();
    bool isWaitingForPress() const { return m_waiting; }

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void testKey();
    void stopTest();

    const KeyGuideServices &m_services;
    WrappedText *m_headline = nullptr;
    WrappedText *m_steps = nullptr;
    QTextEdit *m_lines = nullptr;
    QPushButton *m_openSettings = nullptr;
    QPushButton *m_test = nullptr;
    WrappedText *m_result = nullptr;
    bool m_waiting = false;
};

}  // namespace sorvin
