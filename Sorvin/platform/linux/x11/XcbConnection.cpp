/*
 * Opens an xcb connection, finds the root window of its screen and feeds incoming events to one
 * handler on the Qt loop. The socket notifier and flushAndDispatch() both lead to dispatch(),
 * which drains the queue and frees each event after the handler returns, so a handler must not
 * keep the pointer. close() puts everything back to the unopened state, and open() begins with it,
 * so the same object can reconnect.
 */
#include "platform/linux/x11/XcbConnection.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>

namespace sorvin {

XcbConnection::~XcbConnection() { close(); }

Status XcbConnection::open(const QString &display, EventHandler onEvent)
{
    close();
    const QByteArray name = display.toLocal8Bit();
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    // xcb_connect reports failure through a connection object in an error state, and that object
    // still has to be given to xcb_disconnect.
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        const QString shown = display.isEmpty() ? QString::fromLocal8Bit(std::getenv("DISPLAY")) : display;
        return Error::make(QStringLiteral("Cannot connect to the X display \"%1\".").arg(shown), QStringLiteral("x11-connect"));
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // For display ":0.1" the screen number is 1, so the iterator takes one step; running out of
    // screens leaves `rem` at 0.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return Error::make(QStringLiteral("The X display has no screen."), QStringLiteral("x11-screen"));
    }
    m_connection = c;
    m_root = it.data->root;
    m_onEvent = std::move(onEvent);
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { dispatch(); });
    return Status::success();
}

void XcbConnection::close()
{
    // The notifier goes before the connection, because xcb_disconnect closes the descriptor it
    // watches.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        if (m_dispatching)
            m_notifier.release()->deleteLater();  // we are inside its signal
        else
            m_notifier.reset();
    }
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
    m_root = 0;
    m_onEvent = nullptr;
}

// After the server is lost isOpen() stays true until close(), while this turns false.
bool XcbConnection::isAlive() const { return m_connection && xcb_connection_has_error(m_connection) == 0; }

void XcbConnection::flushAndDispatch()
{
    // The notifier is the timer's context, so a call still pending is dropped once the notifier is
    // destroyed.
    if (!m_connection || !m_notifier)
        return;
    xcb_flush(m_connection);
    // Later, on the loop: the caller is usually still setting itself up.
    QTimer::singleShot(0, m_notifier.get(), [this] { dispatch(); });
}

void XcbConnection::dispatch()
{
    // A handler that spins the event loop can land here again; the outer loop then picks up the
    // events.
    if (!m_connection || m_dispatching)
        return;
    m_dispatching = true;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        if (m_onEvent)
            m_onEvent(event);
        std::free(event);
        if (!m_connection)
            break;  // the handler closed us
    }
    m_dispatching = false;
    if (m_connection && xcb_connection_has_error(m_connection))
        m_notifier->setEnabled(false);  // the server is gone; a closed socket would fire forever
}

}  // namespace sorvin
