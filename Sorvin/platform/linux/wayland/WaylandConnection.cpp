#include "platform/linux/wayland/WaylandConnection.h"

#include <wayland-client.h>

#include <cerrno>
#include <cstring>

namespace sorvin {

std::unique_ptr<WaylandConnection> WaylandConnection::open(const QString &socket)
{
    wl_display *display = wl_display_connect(socket.isEmpty() ? nullptr : socket.toUtf8().constData());
    if (!display)
        return nullptr;
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection);
    connection->m_display = display;
    connection->m_registry = wl_display_get_registry(display);
    static const wl_registry_listener listener{&WaylandConnection::global, &WaylandConnection::globalRemove};
    wl_registry_add_listener(connection->m_registry, &listener, connection.get());
    if (wl_display_roundtrip(display) < 0)
        return nullptr;
    const auto seat = connection->m_globals.find("wl_seat");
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
    QObject::connect(connection->m_notifier.get(), &QSocketNotifier::activated, connection->m_notifier.get(),
                     [raw = connection.get()] { raw->dispatch(); });
    if (!connection->roundtrip())
        return nullptr;
    return connection;
}

WaylandConnection::~WaylandConnection()
{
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
    static_cast<WaylandConnection *>(data)->m_globals[interface] = Global{name, version};
}

void WaylandConnection::globalRemove(void *data, wl_registry *, std::uint32_t name)
{
    auto &globals = static_cast<WaylandConnection *>(data)->m_globals;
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
    return wl_registry_bind(m_registry, found->second.name, interface, std::min(version, found->second.version));
}

void WaylandConnection::dispatch()
{
    // Events that came in, read without blocking; what is ours runs in the listeners.
    if (wl_display_prepare_read(m_display) == 0) {
        wl_display_read_events(m_display);
    }
    wl_display_dispatch_pending(m_display);
    wl_display_flush(m_display);
}

bool WaylandConnection::roundtrip() { return m_display && wl_display_roundtrip(m_display) >= 0; }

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

bool WaylandConnection::isAlive() const { return m_display && wl_display_get_error(m_display) == 0; }

}  // namespace sorvin
