/*
 * Connects to a compositor, records the globals it advertises and keeps their events flowing on
 * the Qt event loop. open() needs two round trips: the first fills m_globals, the second brings
 * the capabilities of the seat bound in between. After that the socket notifier calls dispatch()
 * for incoming events, while roundtrip() dispatches them itself when a caller needs an answer at
 * once. Both run listeners on the calling thread, so a listener's data must outlive its proxy's
 * use.
 */
#include "platform/linux/wayland/WaylandConnection.h"

#include "platform/MainQueue.h"

#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>

namespace sorvin {

std::unique_ptr<WaylandConnection> WaylandConnection::open(const QString &socket)
{
    // A null name makes libwayland use $WAYLAND_DISPLAY. The temporary UTF-8 text lives until the
    // call returns.
    wl_display *display = wl_display_connect(socket.isEmpty() ? nullptr : socket.toUtf8().constData());
    if (!display)
        return nullptr;
    // From here on the destructor cleans up, so the early returns below need no code of their own.
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection);
    connection->m_display = display;
    connection->m_registry = wl_display_get_registry(display);
    static const wl_registry_listener listener{&WaylandConnection::global, &WaylandConnection::globalRemove};
    wl_registry_add_listener(connection->m_registry, &listener, connection.get());
    if (!connection->roundtrip())
        return nullptr;
    const auto seat = connection->m_globals.find("wl_seat");
    // The version is capped at 5, the newest the listener below is meant for: a compositor
    // offering 8 gets 5, one offering 3 gets 3.
    if (seat != connection->m_globals.end())
        connection->m_seat = static_cast<wl_seat *>(wl_registry_bind(connection->m_registry, seat->second.name,
                                                                     &wl_seat_interface, std::min(seat->second.version, 5u)));
    if (connection->m_seat) {
        static const wl_seat_listener seatListener{
            [](void *data, wl_seat *, std::uint32_t capabilities) {
                static_cast<WaylandConnection *>(data)->m_seatCapabilities = capabilities;
            },
            [](void *, wl_seat *, const char *) {},
        };
        wl_seat_add_listener(connection->m_seat, &seatListener, connection.get());
    }
    connection->m_notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(display), QSocketNotifier::Read);
    // The raw pointer stays valid because the connection owns the notifier and destroys it first.
    QObject::connect(connection->m_notifier.get(), &QSocketNotifier::activated, connection->m_notifier.get(),
                     [raw = connection.get()] { raw->dispatch(); });
    if (!connection->roundtrip())
        return nullptr;
    return connection;
}

WaylandConnection::~WaylandConnection()
{
    // Qt must stop watching the descriptor before the disconnect closes it. The proxies go before
    // the display they belong to.
    m_notifier.reset();
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display)
        wl_display_disconnect(m_display);
}

void WaylandConnection::global(void *data, wl_registry *, std::uint32_t name, const char *interface, std::uint32_t version)
{
    // Keyed by interface, so a later global of the same interface replaces the earlier entry: of
    // two announced under names 10 and 11, 11 stays.
    static_cast<WaylandConnection *>(data)->m_globals[interface] = Global{name, version};
}

void WaylandConnection::globalRemove(void *data, wl_registry *, std::uint32_t name)
{
    auto &globals = static_cast<WaylandConnection *>(data)->m_globals;
    // A removal carries just the numeric name, hence the search by value. Proxies already bound to
    // the global are left alone.
    for (auto it = globals.begin(); it != globals.end(); ++it) {
        if (it->second.name == name) {
            globals.erase(it);
            return;
        }
    }
}

bool WaylandConnection::offers(const char *interface) const { return m_globals.count(interface) > 0; }

void *WaylandConnection::bind(const wl_interface *interface, std::uint32_t version)
{
    const auto found = m_globals.find(interface->name);
    if (found == m_globals.end())
        return nullptr;
    // Asking for more than the compositor advertises is a protocol error, so the lower version
    // wins: 1 wanted and 4 offered binds 1.
    return wl_registry_bind(m_registry, found->second.name, interface, std::min(version, found->second.version));
}

void WaylandConnection::dispatch()
{
    // Events that came in, read without blocking; what is ours runs in the listeners.
    if (wl_display_prepare_read(m_display) == 0) {
        wl_display_read_events(m_display);
    }
    // Also covers the case where prepare_read refused because events were already queued. The
    // flush then sends what the listeners asked for.
    wl_display_dispatch_pending(m_display);
    wl_display_flush(m_display);
}

bool WaylandConnection::roundtrip(int limitMs)
{
    SORVIN_MAIN_THREAD_ONLY();
    return m_display && roundtrip(m_display, limitMs) == RoundtripEnd::answered;
}

WaylandConnection::RoundtripEnd WaylandConnection::roundtrip(wl_display *display, int limitMs)
{
    // The sync's done event ends the wait: it comes after everything asked before it.
    bool done = false;
    wl_callback *sync = wl_display_sync(display);
    static const wl_callback_listener listener{
        [](void *data, wl_callback *, std::uint32_t) { *static_cast<bool *>(data) = true; },
    };
    // The callback writes into this stack frame, so the sync object must not outlive the call.
    wl_callback_add_listener(sync, &listener, &done);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    RoundtripEnd end = RoundtripEnd::silent;
    while (!done) {
        // Emptying the queue comes first, since prepare_read succeeds only on an empty one. After
        // it succeeds, each path must either read or cancel, or later reads would hang.
        if (wl_display_dispatch_pending(display) < 0) {
            end = RoundtripEnd::broken;
            break;
        }
        if (done)
            break;
        if (wl_display_prepare_read(display) != 0)
            continue;  // events queued meanwhile: dispatched first
        // EAGAIN means the socket is full for now, not broken; the loop goes on and tries the rest
        // again on its next turn.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            end = RoundtripEnd::broken;
            break;
        }
        // Recomputed on each turn, so events and signals do not extend the wait: with a limit of
        // 1000 ms and 400 spent, poll gets 600. Less than a whole millisecond left counts as none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd socket{wl_display_get_fd(display), POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&socket, 1, int(left.count())) : 0;
        if (ready <= 0) {
            wl_display_cancel_read(display);
            if (ready < 0 && errno == EINTR)
                continue;
            break;  // out of time
        }
        // Reading just queues the events; the dispatch at the top of the next turn runs the
        // listeners and may set done.
        if (wl_display_read_events(display) < 0) {
            end = RoundtripEnd::broken;
            break;
        }
    }
    // Destroyed either way: a late done event then finds no listener pointing at this frame.
    wl_callback_destroy(sync);
    return done ? RoundtripEnd::answered : end;
}

bool WaylandConnection::flush()
{
    if (!m_display)
        return false;
    while (wl_display_flush(m_display) < 0) {
        if (errno != EAGAIN)
            return false;
    }
    return true;
}

// Tells what libwayland has noticed so far without asking the compositor, so a loss shows after
// the next read or write. Such an error is final for the connection.
bool WaylandConnection::isAlive() const { return m_display && wl_display_get_error(m_display) == 0; }

}  // namespace sorvin
