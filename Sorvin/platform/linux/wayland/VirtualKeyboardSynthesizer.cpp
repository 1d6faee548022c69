/*
 * Sends key chords as virtual keyboard requests, with modifier masks computed from the same keymap
 * text that was uploaded. prepare() comes first: it runs open(), which collects the seat's keymap
 * through the seatKeymap() listener, compiles it into m_uploaded and creates the device, and then
 * it wakes the device once. postKeyChord() opens nothing itself and reports noBackend while the
 * device is missing or the connection is dead. m_woken ties the waking key to the current device,
 * so open() clears it for each one it creates.
 */
#include "platform/linux/wayland/VirtualKeyboardSynthesizer.h"

#include "platform/Log.h"
#include "platform/MainQueue.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace sorvin {

namespace {

// XKB keycodes lie 8 above the evdev codes the protocol's key request takes: the A key is 38 in
// the keymap and 30 on the wire.
constexpr int kVirtualKeyboardEvdevOffset = 8;

Logger &virtualKeyboardLog()
{
    static Logger logger("keys");
    return logger;
}

std::uint32_t milliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345678901 ns give 12345. The cast wraps after about 49.7 days, so the values serve
    // as event timestamps, not as absolute times.
    return std::uint32_t(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

Error keyboardError(const char *what) { return Error::make(QString::fromUtf8(what), QStringLiteral("wayland")); }

// The keymap text in a sealed memory file, as the protocol hands keymaps over.
int keymapFile(const QByteArray &text)
{
    const int fd = memfd_create("sorvin-keymap", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    // QByteArray keeps a NUL behind its last byte, so reading one byte past size() is valid: 100
    // bytes of text make a file of 101. A short write counts as failure, since a cut keymap would
    // not parse.
    const qsizetype size = text.size() + 1;  // with its terminating NUL
    if (ftruncate(fd, size) != 0 || write(fd, text.constData(), size) != size) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

VirtualKeyboardSynthesizer::VirtualKeyboardSynthesizer(QString socket) : m_socket(std::move(socket)) {}

// The proxies go while the connection still exists: m_wayland is a member, so it disconnects after
// this body has run. The flush sends the queued destroy requests before that.
VirtualKeyboardSynthesizer::~VirtualKeyboardSynthesizer()
{
    if (m_keyboard)
        zwp_virtual_keyboard_v1_destroy(m_keyboard);
    if (m_seatKeyboard)
        wl_keyboard_release(m_seatKeyboard);
    if (m_manager)
        zwp_virtual_keyboard_manager_v1_destroy(m_manager);
    if (m_uploaded)
        xkb_keymap_unref(m_uploaded);
    if (m_context)
        xkb_context_unref(m_context);
    if (m_wayland)
        m_wayland->flush();
}

// Runs inside a round trip or a later dispatch, whenever the compositor sends a keymap. The
// descriptor belongs to the receiver, so it is closed on every path, unknown formats included. If
// nothing could be mapped, the text from an earlier event stays.
void VirtualKeyboardSynthesizer::seatKeymap(void *data, wl_keyboard *, std::uint32_t format, std::int32_t fd,
                                            std::uint32_t size)
{
    auto *self = static_cast<VirtualKeyboardSynthesizer *>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 1) {
        void *text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            // The size counts the terminating NUL: 101 mapped bytes give 100 bytes of text. The
            // copy is needed because the mapping ends on the next line.
            self->m_seatKeymap = QByteArray(static_cast<const char *>(text), qstrnlen(static_cast<const char *>(text), size));
            munmap(text, size);
        }
    }
    close(fd);
}

Status VirtualKeyboardSynthesizer::open()
{
    // A live device is kept as it is, so calling this before every chord costs no new upload.
    if (m_keyboard && m_wayland && m_wayland->isAlive())
        return {};
    if (m_keyboard) {
        // The compositor went away: start over on a new connection.
        zwp_virtual_keyboard_v1_destroy(m_keyboard);
        m_keyboard = nullptr;
        m_wayland.reset();
    }
    if (!m_wayland)
        m_wayland = WaylandConnection::open(m_socket);
    if (!m_wayland)
        return keyboardError("Sorvin could not reach the compositor.");
    if (!m_manager)
        m_manager = static_cast<zwp_virtual_keyboard_manager_v1 *>(
            m_wayland->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    if (!m_manager || !m_wayland->seat())
        return keyboardError("The compositor offers no virtual keyboard.");

    // The seat's own keymap, so the keys Sorvin presses are the user's layout everywhere.
    if (!m_seatKeyboard && m_wayland->seatHasKeyboard()) {
        // The keymap event answers this request, so the listener must be in place before the round
        // trip that delivers it. The listener is static because libwayland keeps the pointer, and
        // its entries must stay in the order of wl_keyboard's events.
        m_seatKeyboard = wl_seat_get_keyboard(m_wayland->seat());
        static const wl_keyboard_listener listener{
            &VirtualKeyboardSynthesizer::seatKeymap,
            [](void *, wl_keyboard *, std::uint32_t, wl_surface *, wl_array *) {},
            [](void *, wl_keyboard *, std::uint32_t, wl_surface *) {},
            [](void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
            [](void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
            [](void *, wl_keyboard *, std::int32_t, std::int32_t) {},
        };
        wl_keyboard_add_listener(m_seatKeyboard, &listener, this);
        m_wayland->roundtrip();
    }
    // reload() runs even when the seat gave a keymap. Its failure ends the attempt only when there
    // is no seat keymap to use instead.
    if (!m_keymap.reload() && m_seatKeymap.isEmpty())
        return keyboardError("Sorvin could not read the keyboard layout.");

    // A seat with no keyboard yet: XWayland's keymap, which the compositor gave it.
    QByteArray keymapText = !m_seatKeymap.isEmpty() ? m_seatKeymap : m_keymap.text();
    if (!m_context)
        m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // Compiled before anything is uploaded, so a text xkbcommon rejects ends here with no device
    // created and the previous m_uploaded still in place.
    xkb_keymap *compiled = keymapText.isEmpty() ? nullptr
                                                : xkb_keymap_new_from_string(m_context, keymapText.constData(),
                                                                             XKB_KEYMAP_FORMAT_TEXT_V1,
                                                                             XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!compiled)
        return keyboardError("The compositor's keyboard layout could not be read.");
    if (m_uploaded)
        xkb_keymap_unref(m_uploaded);
    m_uploaded = compiled;

    const int fd = keymapFile(keymapText);
    if (fd < 0)
        return keyboardError("Sorvin could not hand the keyboard layout over.");
    // The keymap has to be the device's first request, because the protocol treats a key sent
    // without one as an error. The file can be closed right after, as libwayland duplicates the
    // descriptor when it queues the request.
    m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_manager, m_wayland->seat());
    zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, std::uint32_t(keymapText.size() + 1));
    close(fd);
    m_woken = false;
    // Requests return no result, so a refusal shows up as a connection error once the compositor
    // has handled them. The round trip brings it out here instead of at the first chord.
    if (!m_wayland->roundtrip() || !m_wayland->isAlive()) {
        m_keyboard = nullptr;
        m_wayland.reset();
        m_manager = nullptr;
        m_seatKeyboard = nullptr;
        return keyboardError("The compositor refused Sorvin's virtual keyboard.");
    }
    virtualKeyboardLog().info("key presses: virtual keyboard with the seat's keymap");
    return {};
}

Task<Status> VirtualKeyboardSynthesizer::prepare()
{
    SORVIN_MAIN_THREAD_ONLY();
    Status opened = open();
    if (!opened.ok()) {
        virtualKeyboardLog().info("key presses: no virtual keyboard: %s", qUtf8Printable(opened.error().description));
        co_return opened;
    }
    if (!m_woken) {
        // The compositor learns of the device with its first key; that key itself is lost.
        m_woken = true;
        const auto held = modifierKeys(KeyModifiers(KeyModifier::shift));
        if (held && !held->empty()) {
            // A Shift pressed and released alone types nothing, so it does no harm if the
            // compositor does deliver it.
            sendKey(held->front(), true);
            sendKey(held->front(), false);
        }
        // The pause starts once the key has reached the compositor, not while it still waits in
        // the send buffer.
        m_wayland->roundtrip();
        co_await sleepFor(seconds(kDeviceSettleSeconds));
    }
    co_return Status{};
}

bool VirtualKeyboardSynthesizer::sendKey(KeyCode key, bool pressed)
{
    // A code below the offset has no evdev counterpart, and the subtraction would leave the valid
    // range.
    if (!m_keyboard || key < kVirtualKeyboardEvdevOffset)
        return false;
    zwp_virtual_keyboard_v1_key(m_keyboard, milliseconds(), key - kVirtualKeyboardEvdevOffset,
                                pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // True means queued, not delivered; postKeyChord() learns from its flush whether the requests
    // went out.
    return true;
}

// The modifiers state the held keys make; the compositor passes it on to the window in front.
void VirtualKeyboardSynthesizer::sendModifiers(KeyModifiers modifiers)
{
    if (!m_keyboard || !m_uploaded)
        return;
    std::uint32_t depressed = 0;
    const std::pair<KeyModifier, const char *> names[] = {
        {KeyModifier::control, XKB_MOD_NAME_CTRL},
        {KeyModifier::shift, XKB_MOD_NAME_SHIFT},
        {KeyModifier::alt, XKB_MOD_NAME_ALT},
        {KeyModifier::super, XKB_MOD_NAME_LOGO},
    };
    for (const auto &[bit, name] : names) {
        // The bit position depends on the keymap, so it is looked up by name. With Shift at index
        // 0 and Control at index 2, Ctrl+Shift gives 1 + 4 = 5. A modifier the keymap lacks is
        // left out, as its invalid index cannot be shifted by.
        const xkb_mod_index_t index = xkb_keymap_mod_get_index(m_uploaded, name);
        if ((modifiers & unsigned(bit)) && index != XKB_MOD_INVALID)
            depressed |= 1u << index;
    }
    // The zeros are the latched and locked modifiers and the layout group, so a chord goes out
    // without Caps Lock and in the first group.
    zwp_virtual_keyboard_v1_modifiers(m_keyboard, depressed, 0, 0, 0);
}

DeliveryStatus VirtualKeyboardSynthesizer::postKeyChord(KeyCode key, KeyModifiers modifiers)
{
    SORVIN_MAIN_THREAD_ONLY();
    using Kind = DeliveryFailure::Kind;
    const std::optional<std::vector<KeyCode>> held = modifierKeys(modifiers);
    if (!m_keyboard || !m_wayland || !m_wayland->isAlive())
        return DeliveryFailure::of(Kind::noBackend, QStringLiteral("the compositor's virtual keyboard is not reachable"));
    if (!held)
        return DeliveryFailure::of(Kind::noBackend, QStringLiteral("the keyboard layout has no key for the chord"));
    bool ok = true;
    // sendKey() stands left of && so that it runs even after an earlier failure. Otherwise a
    // failed press would skip the releases and leave keys held down.
    for (KeyCode m : *held)
        ok = sendKey(m, true) && ok;
    sendModifiers(modifiers);
    ok = sendKey(key, true) && ok;
    ok = sendKey(key, false) && ok;
    // Released in reverse, so the modifiers nest around the key: Ctrl down, Shift down, V down, V
    // up, Shift up, Ctrl up. The state is then cleared, or the next real key would still count as
    // modified.
    for (auto it = held->rbegin(); it != held->rend(); ++it)
        ok = sendKey(*it, false) && ok;
    sendModifiers(0);
    // The flush comes first in the condition, so queued releases are sent even when a key failed.
    if (!(m_wayland->flush() && ok))
        return DeliveryFailure::of(Kind::refused, QStringLiteral("the compositor did not take the virtual keyboard's keys"));
    return DeliveryStatus::done();
}

}  // namespace sorvin
