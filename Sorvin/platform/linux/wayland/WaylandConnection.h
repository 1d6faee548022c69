#pragma once

#include <QSocketNotifier>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>

struct wl_display;
struct wl_registry;
struct wl_interface;
struct wl_seat;

namespace sorvin {

// One client connection to the compositor of $WAYLAND_DISPLAY, dispatched on the Qt event loop,
// with the globals it advertises and the first seat. Sorvin's own windows stay on X11: this
// connection shows nothing. Main thread only.
class WaylandConnection {
public:
    // Nothing when there is no compositor to connect to.
    static std::unique_ptr<WaylandConnection> open(const QString &socket = {});
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection &) = delete;
    WaylandConnection &operator=(const WaylandConnection &) = delete;

    wl_display *display() const { return m_display; }
    wl_seat *seat() const { return m_seat; }
    // Whether the seat has a keyboard now (asking a seat without one for it is a protocol error).
    bool seatHasKeyboard() const { return m_seatCapabilities & 2u; }
    bool offers(const char *interface) const;
    // Binds the global `interface` at `version` or lower; null when it is not offered.
    void *bind(const wl_interface *interface, std::uint32_t version);
    // A compositor that has stopped answering must not hold the main thread: a round trip waits
    // this long at most.
    static constexpr int kRoundtripLimitMs = 1000;
    enum class RoundtripEnd { answered, silent, broken };  // silent: connected, but no answer in time
    // wl_display_roundtrip with a deadline, on any display: what the compositor sent meanwhile is
    // dispatched to its listeners.
    static RoundtripEnd roundtrip(wl_display *display, int limitMs);
    // Sends what is queued and waits, at most `limitMs`, for the compositor to have handled it,
    // dispatching what comes meanwhile; false when the connection broke or the time ran out.
    bool roundtrip(int limitMs = kRoundtripLimitMs);
    bool flush();
    bool isAlive() const;

private:
    WaylandConnection() = default;
    void dispatch();

    struct Global {
        std::uint32_t name = 0;
        std::uint32_t version = 0;
    };
    static void global(void *data, wl_registry *, std::uint32_t name, const char *interface, std::uint32_t version);
    static void globalRemove(void *data, wl_registry *, std::uint32_t name);

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    std::uint32_t m_seatCapabilities = 0;
    std::map<std::string, Global> m_globals;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace sorvin
