#include "shell/WindowManager.h"

#include "platform/MainQueue.h"
#include "shell/WindowLook.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodQueryEvent>

namespace sorvin {

WindowManager::~WindowManager()
{
    // At once: a window left for the event loop would outlive the services it shows, and a
    // change it had queued would then read them.
    for (auto &[id, w] : m_windows)
        delete w.data();
}

QWidget *WindowManager::window(const QString &id) const
{
    SORVIN_MAIN_THREAD_ONLY();
    auto it = m_windows.find(id);
    return it == m_windows.end() ? nullptr : it->second.data();
}

QWidget *WindowManager::showOrCreate(const QString &id, const std::function<QWidget *()> &make)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (QWidget *existing = window(id)) {
        bringToFront(existing);
        return existing;
    }
    QWidget *w = make();
    w->setAttribute(Qt::WA_DeleteOnClose, false);  // closing hides; the window keeps its state
    WindowLook::apply(w);
    WindowLook::centre(w);
    m_windows[id] = w;
    bringToFront(w);
    return w;
}

void WindowManager::closeAndForget(const QString &id)
{
    SORVIN_MAIN_THREAD_ONLY();
    auto it = m_windows.find(id);
    if (it == m_windows.end())
        return;
    QPointer<QWidget> w = it->second;
    m_windows.erase(it);
    if (w) {
        w->close();
        w->deleteLater();
    }
}

void WindowManager::bringToFront(QWidget *window)
{
    window->show();
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->raise();
    window->activateWindow();
}

bool WindowManager::focusTakesText()
{
    QObject *focus = QGuiApplication::focusObject();
    if (!focus)
        return false;
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(focus, &query);
    return query.value(Qt::ImEnabled).toBool();
}

}  // namespace sorvin
