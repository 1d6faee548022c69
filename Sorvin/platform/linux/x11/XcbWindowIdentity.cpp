/*
 * Waits for Qt to create a window's native surface and then writes the desktop id onto that X11
 * window as a property. The constructor looks up both atoms once and installs the application-wide
 * filter only if both are found, so eventFilter can rely on them. Without an X11 connection the
 * object stays idle.
 */
#include "platform/linux/x11/XcbWindowIdentity.h"

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace sorvin {

namespace {

xcb_connection_t *qtConnection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

XcbWindowIdentity::XcbWindowIdentity(QString desktopId) : m_desktopId(desktopId.toUtf8())
{
    xcb_connection_t *c = qtConnection();
    if (!c)
        return;
    auto intern = [c](const char *name) {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        // A failed request gives no reply, and atom 0 then stands for "unknown".
        const unsigned atom = reply ? reply->atom : 0;
        std::free(reply);
        return atom;
    };
    m_atom = intern("_KDE_NET_WM_DESKTOP_FILE");
    m_utf8 = intern("UTF8_STRING");
    if (m_atom && m_utf8)
        qGuiApp->installEventFilter(this);
}

XcbWindowIdentity::~XcbWindowIdentity()
{
    // The application may already be gone when this object is destroyed.
    if (qGuiApp)
        qGuiApp->removeEventFilter(this);
}

bool XcbWindowIdentity::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::PlatformSurface
        || static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() != QPlatformSurfaceEvent::SurfaceCreated)
        return false;
    auto *window = qobject_cast<QWindow *>(watched);
    xcb_connection_t *c = qtConnection();
    if (!window || !c)
        return false;
    // Set before the window is mapped, so the window manager sees it from the start.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), m_atom, m_utf8, 8,
                        std::uint32_t(m_desktopId.size()), m_desktopId.constData());
    // xcb buffers requests, so without the flush the property could reach the server late.
    xcb_flush(c);
    return false;
}

}  // namespace sorvin
