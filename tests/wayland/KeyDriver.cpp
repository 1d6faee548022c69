// The tests' keyboard on a Wayland compositor: keys by evdev code, read from stdin one command a
// line ("down N", "up N", "tap N"), each answered "ok" once the compositor has them, or "error …".
//   sorvin_wayland_keys virtual-keyboard [layout]   zwp_virtual_keyboard_v1 (wlroots)
//   sorvin_wayland_keys fake-input                  org_kde_kwin_fake_input (KWin)
//   sorvin_wayland_keys seat-keyboard               no keys: "ready" once the seat has a keyboard
//                                                   (mutter, whose keys come over its RemoteDesktop)
// A virtual keyboard carries the full keymap of the layout (a minimal one loses keys in XWayland)
// and lives as long as the program, so the seat keeps it as its keyboard. The first key after a
// keyboard appears is lost, so a harmless Shift tap goes first, before "ready" is printed.

#include "fake-input-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Filled by announce() during the first roundtrip in main. A pointer still null after that means
// the compositor did not announce the interface, or announced fake input below version 4.
struct Globals {
    wl_seat *seat = nullptr;
    // The registry's number for the seat, kept so that seat-keyboard can bind the same seat a
    // second time.
    uint32_t seatName = 0;
    uint32_t capabilities = 0;
    zwp_virtual_keyboard_manager_v1 *keyboards = nullptr;
    org_kde_kwin_fake_input *fakeInput = nullptr;
};

// Each event carries the whole set of capability bits, so the old value is replaced, not added to.
void seatCapabilities(void *data, wl_seat *, uint32_t capabilities) { static_cast<Globals *>(data)->capabilities = capabilities; }
// The seats are bound at version 1, which has no name event; the entry only fills the listener's
// table.
void seatName(void *, wl_seat *, const char *) {}
const wl_seat_listener kSeat{seatCapabilities, seatName};

// Runs once for each global, from inside a roundtrip. The first seat wins and later ones are
// passed over. Fake input is bound only from version 4, where its keyboard_key request begins;
// binding a higher version than the one announced is a protocol error.
void announce(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto *g = static_cast<Globals *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat) {
        g->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        g->seatName = name;
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        g->keyboards = static_cast<zwp_virtual_keyboard_manager_v1 *>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    else if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        g->fakeInput = static_cast<org_kde_kwin_fake_input *>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

void withdraw(void *, wl_registry *, uint32_t) {}

const wl_registry_listener kRegistry{announce, withdraw};

// Milliseconds of a clock that setting the time of day does not move: 12 s and 345678901 ns give
// 12345.
uint32_t nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// One of the two ways in; both take evdev codes.
class Keys {
public:
    virtual ~Keys() = default;
    // Only queues requests; the caller's roundtrip sends them and waits until the compositor has
    // handled them.
    virtual void key(uint32_t code, bool down) = 0;
};

class VirtualKeyboard final : public Keys {
public:
    // Must return true before key() is called, which uses the state and the keyboard made here.
    // The caller has checked that g holds a manager and a seat.
    bool open(wl_display *display, Globals &g, const char *layout)
    {
        xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
        m_keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
        if (!m_keymap)
            return false;
        m_state = xkb_state_new(m_keymap);
        char *text = xkb_keymap_get_as_string(m_keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        // The terminating zero counts too: it is written to the file and is part of the size the
        // compositor is told.
        const size_t size = std::strlen(text) + 1;
        const int fd = memfd_create("sorvin-test-keymap", MFD_CLOEXEC);
        // A short write counts as failure, since the compositor would read a cut-off keymap.
        const bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
        std::free(text);
        if (!written)
            return false;
        m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g.keyboards, g.seat);
        // The keymap has to go before any key: the protocol makes a key without one an error.
        zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
        // libwayland duplicated the descriptor when the request was queued, so this copy can go
        // before anything is sent.
        close(fd);
        return wl_display_roundtrip(display) >= 0;
    }

    // Takes the evdev code as it is for the compositor, but xkb counts keycodes from 8 higher:
    // left Shift, 42 here, is 50 in the keymap.
    void key(uint32_t code, bool down) override
    {
        zwp_virtual_keyboard_v1_key(m_keyboard, nowMs(), code,
                                    down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        // The modifiers travel apart from the keys: keep the compositor's state in step.
        xkb_state_update_key(m_state, code + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
        // Sent after each key, changed or not. Shift down puts its bit in the depressed mask and
        // Shift up clears it, while a Caps Lock stays in the locked mask after its key is up.
        zwp_virtual_keyboard_v1_modifiers(m_keyboard, xkb_state_serialize_mods(m_state, XKB_STATE_MODS_DEPRESSED),
                                          xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LATCHED),
                                          xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LOCKED),
                                          xkb_state_serialize_layout(m_state, XKB_STATE_LAYOUT_EFFECTIVE));
    }

private:
    xkb_keymap *m_keymap = nullptr;
    // Mirrors which keys are held, so it has to see each press and release in the order sent.
    xkb_state *m_state = nullptr;
    zwp_virtual_keyboard_v1 *m_keyboard = nullptr;
};

class FakeInput final : public Keys {
public:
    // KWin ignores fake input from a client that has not authenticated, so the request is queued
    // here, ahead of any key.
    explicit FakeInput(org_kde_kwin_fake_input *input) : m_input(input)
    {
        org_kde_kwin_fake_input_authenticate(m_input, "Sorvin tests", "typing into the tests' windows");
    }
    // No keymap or modifiers go along, unlike with VirtualKeyboard: only the code and its state.
    void key(uint32_t code, bool down) override
    {
        org_kde_kwin_fake_input_keyboard_key(m_input, code,
                                             down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    }

private:
    org_kde_kwin_fake_input *m_input;
};

// Goes to stdout, where the reader waits for its answers, and is flushed because a pipe is
// buffered in blocks. The 1 becomes main's exit status.
int fail(const char *why)
{
    std::printf("error %s\n", why);
    std::fflush(stdout);
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return fail("usage: sorvin_wayland_keys virtual-keyboard [layout] | fake-input");
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return fail("no Wayland compositor at WAYLAND_DISPLAY");
    Globals g;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, &g);
    // The registry's announcements are all handled before this returns, so the null checks below
    // can rely on g.
    wl_display_roundtrip(display);

    VirtualKeyboard virtualKeyboard;
    Keys *keys = nullptr;
    FakeInput *fakeInput = nullptr;
    if (std::strcmp(argv[1], "virtual-keyboard") == 0) {
        if (!g.keyboards || !g.seat)
            return fail("the compositor offers no zwp_virtual_keyboard_manager_v1");
        if (!virtualKeyboard.open(display, g, argc > 2 ? argv[2] : "us"))
            return fail("the virtual keyboard could not be made");
        keys = &virtualKeyboard;
    } else if (std::strcmp(argv[1], "seat-keyboard") == 0) {
        if (!g.seat)
            return fail("the compositor offers no seat");
        // A seat of its own with the listener on before its first event.
        auto *seat = static_cast<wl_seat *>(wl_registry_bind(registry, g.seatName, &wl_seat_interface, 1));
        wl_seat_add_listener(seat, &kSeat, &g);
        // Capabilities start at 0, so at least one roundtrip runs. It then asks every 20 ms for up
        // to 20 s; a lost connection ends the wait at once with the same message.
        for (const uint32_t until = nowMs() + 20000; !(g.capabilities & WL_SEAT_CAPABILITY_KEYBOARD); usleep(20000)) {
            if (wl_display_roundtrip(display) < 0 || nowMs() > until)
                return fail("the seat never got a keyboard");
        }
        std::printf("ready\n");
        return 0;
    } else if (std::strcmp(argv[1], "fake-input") == 0) {
        if (!g.fakeInput)
            return fail("the compositor offers no org_kde_kwin_fake_input to this program");
        fakeInput = new FakeInput(g.fakeInput);
        keys = fakeInput;
    } else {
        return fail("unknown way in");
    }
    keys->key(KEY_LEFTSHIFT, true);
    keys->key(KEY_LEFTSHIFT, false);
    // "ready" has to wait until the compositor has taken the Shift tap, or the first real key
    // could still be the one lost.
    if (wl_display_roundtrip(display) < 0)
        return fail("the compositor closed the connection");
    std::printf("ready\n");
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string verb;
        uint32_t code = 0;
        // A missing or non-numeric code is answered with an error and the loop goes on; words
        // after the code are ignored.
        if (!(words >> verb >> code) || (verb != "down" && verb != "up" && verb != "tap")) {
            std::printf("error expected down|up|tap <evdev code>\n");
            std::fflush(stdout);
            continue;
        }
        // A tap passes both tests: "tap 30" presses and releases 30, "down 30" only presses it,
        // and it stays held until an "up 30".
        if (verb != "up")
            keys->key(code, true);
        if (verb != "down")
            keys->key(code, false);
        if (wl_display_roundtrip(display) < 0)
            return fail("the compositor closed the connection");
        std::printf("ok\n");
        std::fflush(stdout);
    }
    // Null on the virtual-keyboard road, where delete does nothing.
    delete fakeInput;
    wl_display_disconnect(display);
    return 0;
}
