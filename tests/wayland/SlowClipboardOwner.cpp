// A clipboard owner that takes its time, for the tests of reading the user's clipboard: it sets
// the selection through data-control and then answers each read the way a hung or overloaded app
// would. It prints "ready" once its selection is set and runs until killed.
//   sorvin_slow_clipboard_owner silent N    offers N types and never writes a byte
//   sorvin_slow_clipboard_owner trickle     offers text/plain and writes a byte every 50 ms

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Globals {
    wl_seat *seat = nullptr;
    zwlr_data_control_manager_v1 *manager = nullptr;
    bool trickle = false;
    std::vector<int> readers;  // the pipes of the reads asked for, held open
};

void announce(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *g = static_cast<Globals *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat)
        g->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
        g->manager = static_cast<zwlr_data_control_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
}
void withdraw(void *, wl_registry *, uint32_t) {}
const wl_registry_listener kRegistry{announce, withdraw};

void send(void *data, zwlr_data_control_source_v1 *, const char *, int32_t fd)
{
    auto *g = static_cast<Globals *>(data);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    g->readers.push_back(fd);
}
void cancelled(void *, zwlr_data_control_source_v1 *) { std::exit(0); }
const zwlr_data_control_source_v1_listener kSource{send, cancelled};

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    // It ends only when it loses the selection, never by a reader closing its pipe.
    signal(SIGPIPE, SIG_IGN);
    Globals g;
    g.trickle = std::strcmp(argv[1], "trickle") == 0;
    const int types = !g.trickle && argc > 2 ? std::atoi(argv[2]) : 1;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return 1;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, &g);
    wl_display_roundtrip(display);
    if (!g.seat || !g.manager)
        return 1;
    zwlr_data_control_device_v1 *device = zwlr_data_control_manager_v1_get_data_device(g.manager, g.seat);
    zwlr_data_control_source_v1 *source = zwlr_data_control_manager_v1_create_data_source(g.manager);
    zwlr_data_control_source_v1_offer(source, "text/plain");
    for (int i = 1; i < types; ++i)
        zwlr_data_control_source_v1_offer(source, ("application/x-slow-" + std::to_string(i)).c_str());
    zwlr_data_control_source_v1_add_listener(source, &kSource, &g);
    zwlr_data_control_device_v1_set_selection(device, source);
    wl_display_roundtrip(display);
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        wl_display_flush(display);
        pollfd p{wl_display_get_fd(display), POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && wl_display_dispatch(display) < 0)
            return 1;
        if (g.trickle) {
            // A reader that gave up closes its end: that read is over, the selection is still ours.
            std::erase_if(g.readers, [](int fd) {
                if (write(fd, "x", 1) >= 0 || errno == EAGAIN)
                    return false;
                close(fd);
                return true;
            });
        }
    }
}
