/*
 * Adds X11 window hints over Qt's own connection and checks for a running compositor. The
 * constructor looks up the atoms and installs an application-wide event filter, which sets the
 * notification type on marked windows when their property changes or they are shown. Without an
 * X11 connection no filter is installed and the compositor check answers false.
 */
#include "platform/linux/x11/XcbWindowHints.h"

#include "platform/WindowHints.h"

#include <QDynamicPropertyChangeEvent>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace sorvin {

namespace {

xcb_connection_t *hintsConnection()
{
    // Null before the application exists and on platforms other than X11. The connection belongs
    // to Qt and must not be closed here.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

unsigned internHintAtom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const unsigned atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

// The screen number of the display name ("host:0.1" → 1); the connection does not tell it.
int screenNumber(const QByteArray &display)
{
    const qsizetype colon = display.lastIndexOf(':');
    // Looking for the dot only after the last colon keeps dots in a host name out of it: "a.b:0"
    // gives screen 0.
    const qsizetype dot = display.indexOf('.', colon + 1);
    bool ok = false;
    const int screen = dot < 0 ? 0 : display.mid(dot + 1).toInt(&ok);
    return ok ? screen : 0;
}

}  // namespace

bool XcbWindowHints::compositorRuns()
{
    xcb_connection_t *c = hintsConnection();
    if (!c)
        return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber(qgetenv("DISPLAY")));
    const unsigned atom = internHintAtom(c, name.constData());
    if (!atom)
        return false;
    xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr);
    // The atom exists once anyone has interned it, including the call above, so only an owner
    // shows that a compositor runs.
    const bool owned = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

XcbWindowHints::XcbWindowHints()
{
    xcb_connection_t *c = hintsConnection();
    if (!c)
        return;
    m_windowType = internHintAtom(c, "_NET_WM_WINDOW_TYPE");
    m_notification = internHintAtom(c, "_NET_WM_WINDOW_TYPE_NOTIFICATION");
    if (m_windowType && m_notification)
        qGuiApp->installEventFilter(this);
}

XcbWindowHints::~XcbWindowHints()
{
    // The application may already be gone when this object is destroyed.
    if (qGuiApp)
        qGuiApp->removeEventFilter(this);
}

bool XcbWindowHints::eventFilter(QObject *watched, QEvent *event)
{
    // The property is set on a window that exists and is not mapped yet; Show covers a window
    // made again after it was destroyed.
    if (event->type() != QEvent::DynamicPropertyChange && event->type() != QEvent::Show)
        return false;
    auto *window = qobject_cast<QWindow *>(watched);
    // The handle is tested before winId is called below, because winId would itself create the
    // native window.
    if (!window || !window->handle() || !window->property(neverFocusedWindowProperty).toBool())
        return false;
    if (event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName() != neverFocusedWindowProperty)
        return false;
    xcb_connection_t *c = hintsConnection();
    if (!c)
        return false;
    const std::uint32_t type = m_notification;
    // Replacing drops any types set on the window before, leaving the notification type as the
    // only entry.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), m_windowType, XCB_ATOM_ATOM, 32, 1, &type);
    // Qt's connection buffers requests, so the flush sends the hint now and not with some later
    // request.
    xcb_flush(c);
    // The event is never consumed, so the window and other filters still receive it.
    return false;
}

}  // namespace sorvin
