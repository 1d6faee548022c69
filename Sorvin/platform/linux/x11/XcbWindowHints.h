#pragma once

#include <QObject>

namespace sorvin {

// Marks the windows that carry neverFocusedWindowProperty as notifications
// (_NET_WM_WINDOW_TYPE_NOTIFICATION) on top of what Qt sets (override-redirect, WM_HINTS input
// false): XWayland compositors such as sway give an override-redirect window the focus unless its
// type says it does not want it, and the dictation key's release then never reaches X. Installed
// once on the application.
class XcbWindowHints final : public QObject {
public:
    XcbWindowHints();
    ~XcbWindowHints() override;

    // Whether a compositing manager owns _NET_WM_CM_S<screen> of Qt's X display: only then do
    // the alpha values of a window reach the screen (without one a transparent pixel shows
    // black). False without an X connection.
    static bool compositorRuns();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    unsigned m_windowType = 0;
    unsigned m_notification = 0;
};

}  // namespace sorvin
