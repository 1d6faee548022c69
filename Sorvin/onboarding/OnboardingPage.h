#pragma once

#include <QWidget>

class QVBoxLayout;

namespace sorvin {

class OnboardingWindow;

// The content of one page of the first-run window: its pieces stand one under the other,
// centred, 14 apart. A page keeps no state of its own; it draws the window's state and the
// services afresh whenever the window asks it to.
class OnboardingPage : public QWidget {
public:
    explicit OnboardingPage(OnboardingWindow &view);

    // Re-reads the window's state and the services.
    virtual void refresh() {}
    // The page came on screen (it was built, or its window was shown again).
    virtual void appear() {}
    // The page left the screen with its window.
    virtual void disappear() {}

protected:
    QVBoxLayout *column() const { return m_column; }
    // Where the keyboard focus goes once a download's controls were drawn anew with it in them:
    // Cancel while the download runs, Download after a failure, else Continue.
    void handFocusOn(QWidget *cancel, QWidget *download);
    OnboardingWindow &view() const { return m_view; }

private:
    OnboardingWindow &m_view;
    QVBoxLayout *m_column;
};

}  // namespace sorvin
