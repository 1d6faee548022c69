#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>

namespace sorvin {

// Keeps Sorvin's windows by name so each exists at most once. A window the user closes stays
// registered, hidden, with its state; only closeAndForget removes one. Main thread only.
class WindowManager {
public:
    WindowManager() = default;
    ~WindowManager();
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

    // Brings the window registered under `id` to the front, creating it with `make` first; a
    // new window gets the light look and is centred on the screen.
    QWidget *showOrCreate(const QString &id, const std::function<QWidget *()> &make);
    // Closes the window and drops it from the registry; it is deleted from the event loop, never
    // from inside one of its own handlers.
    void closeAndForget(const QString &id);
    QWidget *window(const QString &id) const;
    bool contains(const QString &id) const { return window(id) != nullptr; }

    static void bringToFront(QWidget *window);
    // Whether what has the keyboard focus in Sorvin's own windows takes typed text.
    static bool focusTakesText();

private:
    std::map<QString, QPointer<QWidget>> m_windows;
};

}  // namespace sorvin
