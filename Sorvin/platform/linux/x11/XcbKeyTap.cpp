/*
 * Watches key and button presses across the whole X server through XInput 2 raw events and reports
 * them as KeyTapEvents. start() connects, checks the extension, selects the events and notes which
 * modifiers are already down; only then does it set the handler. Events pass from handle() to
 * handleRaw(), which uses the keymap and m_heldModifiers to tell ordinary keys from modifier
 * changes. The callback comes straight from the event dispatch.
 */
#include "platform/linux/x11/XcbKeyTap.h"

#include "platform/MainQueue.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

namespace sorvin {

namespace {

constexpr int kKeyTapMappingNotify = 34;  // XCB_MAPPING_NOTIFY

}  // namespace

XcbKeyTap::XcbKeyTap(QString display) : m_display(std::move(display)) {}

XcbKeyTap::~XcbKeyTap() { stop(); }

Status XcbKeyTap::start(Handler handler)
{
    SORVIN_MAIN_THREAD_ONLY();
    stop();
    if (Status opened = m_connection.open(m_display, [this](const xcb_generic_event_t *e) { handle(e); }); !opened)
        return opened;
    xcb_connection_t *c = m_connection.get();

    const xcb_query_extension_reply_t *xi = xcb_get_extension_data(c, &xcb_input_id);
    if (!xi || !xi->present) {
        m_connection.close();
        return Error::make(QStringLiteral("The X server has no XInput extension, so the dictation key cannot be watched."),
                           QStringLiteral("xinput-missing"));
    }
    // Extension events carry this number, which the server assigns; handle() compares against it.
    m_inputOpcode = xi->major_opcode;
    // 2.2 so raw events keep coming while another client grabs the keyboard.
    auto *version = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
    // Only the major number is checked, so 2.0 is accepted as well.
    const bool recent = version && version->major_version >= 2;
    std::free(version);
    if (!recent) {
        m_connection.close();
        return Error::make(QStringLiteral("The X server's XInput is older than version 2, so the dictation key cannot be watched."),
                           QStringLiteral("xinput-version"));
    }

    // The request reads the mask words straight after the header in memory; the 1 in the header
    // says that one 32-bit word follows.
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
               XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
    // Raw events are delivered only to root windows, so the selection has to be made there.
    xcb_generic_error_t *error =
        xcb_request_check(c, xcb_input_xi_select_events_checked(c, m_connection.root(), 1, &mask.head));
    if (error) {
        std::free(error);
        m_connection.close();
        return Error::make(QStringLiteral("The X server refused to report key events."), QStringLiteral("xinput-select"));
    }

    // Has to be loaded before the loop below, which asks kindOfKey() for each key that is down.
    if (!m_keymap.load(c)) {
        m_connection.close();
        return Error::make(QStringLiteral("The keyboard mapping could not be read."), QStringLiteral("x11-keymap"));
    }
    // Modifiers already down when we start count as held, or their release would go unmatched.
    m_heldModifiers.reset();
    // Events were selected before this snapshot, so a modifier pressed in between appears in both;
    // handleRaw() then drops its press as a repeat.
    const std::bitset<256> down = XcbKeymap::keysDown(c);
    for (int code = 0; code < 256; ++code) {
        if (down.test(code) && m_keymap.kindOfKey(std::uint8_t(code)))
            m_heldModifiers.set(code);
    }
    // Set last, so a start that fails earlier leaves the tap stopped as stop() left it.
    m_handler = std::move(handler);
    m_running = true;
    m_connection.flushAndDispatch();
    return Status::success();
}

void XcbKeyTap::stop()
{
    SORVIN_MAIN_THREAD_ONLY();
    m_running = false;
    m_handler = nullptr;
    m_connection.close();
}

// Turns false by itself when the server goes away, even if stop() was not called.
bool XcbKeyTap::isRunning() const { return m_running && m_connection.isAlive(); }

bool XcbKeyTap::hasKey(ModifierKey key) const
{
    SORVIN_MAIN_THREAD_ONLY();
    // An open connection has its keymap loaded and kept current by handle(), so no probe is
    // needed.
    if (m_connection.isOpen())
        return !m_keymap.keycodesOf(key).empty();
    // Not started: look at the server's keymap now.
    XcbConnection probe;
    if (!probe.open(m_display, nullptr))
        return false;
    XcbKeymap keymap;
    return keymap.load(probe.get()) && !keymap.keycodesOf(key).empty();
}

void XcbKeyTap::handle(const xcb_generic_event_t *event)
{
    const int type = event->response_type & 0x7f;
    if (type == kKeyTapMappingNotify) {
        m_keymap.load(m_connection.get());
        return;
    }
    // XInput 2 events come wrapped in the generic event type, told apart by the extension's number
    // and then by event_type.
    if (type != XCB_GE_GENERIC)
        return;
    const auto *ge = reinterpret_cast<const xcb_ge_generic_event_t *>(event);
    if (ge->extension != m_inputOpcode)
        return;
    if (ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
        const auto *raw = reinterpret_cast<const xcb_input_raw_button_press_event_t *>(event);
        // Buttons 4 to 7 are the wheel's: scrolling moves no caret.
        if (m_running && m_handler && (raw->detail < 4 || raw->detail > 7))
            m_handler(KeyTapEvent{KeyTapEvent::Type::pointerDown, std::nullopt, 0, false, secondsOf(raw->time)});
        return;
    }
    if (ge->event_type != XCB_INPUT_RAW_KEY_PRESS && ge->event_type != XCB_INPUT_RAW_KEY_RELEASE)
        return;
    // Raw presses and releases share one layout, so this cast serves both.
    const auto *raw = reinterpret_cast<const xcb_input_raw_key_press_event_t *>(event);
    handleRaw(ge->event_type == XCB_INPUT_RAW_KEY_PRESS, std::uint8_t(raw->detail), raw->time,
              (raw->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT) != 0);
}

void XcbKeyTap::handleRaw(bool press, std::uint8_t keycode, std::uint32_t time, bool repeat)
{
    if (!m_running || !m_handler)
        return;
    const double t = secondsOf(time);
    // For an ordinary key the handler learns only that some key went down, not which one; releases
    // are not reported.
    if (!m_keymap.kindOfKey(keycode)) {
        if (press)
            m_handler(KeyTapEvent{KeyTapEvent::Type::keyDown, std::nullopt, 0, repeat, t});
        return;
    }
    if (press) {
        if (m_heldModifiers.test(keycode))
            return;  // a modifier repeating: its state has not changed
        m_heldModifiers.set(keycode);
    } else {
        m_heldModifiers.reset(keycode);
    }
    // The set is updated before this call, so the event carries the state after the change. With
    // both Shift keys down, releasing one leaves the other in the set.
    m_handler(KeyTapEvent{KeyTapEvent::Type::flagsChanged, m_keymap.keyOf(keycode), m_keymap.kindsHeld(m_heldModifiers), false, t});
}

// A drop of more than half the 32-bit range is taken as a wrap, a smaller one as a stamp out of
// order. After 0xfffffff0 a stamp of 0x10 is lower by 0xffffffe0, so the first wrap is counted and
// the result is (4294967296 + 16) / 1000 = 4294967.312 seconds.
double XcbKeyTap::secondsOf(std::uint32_t serverTime)
{
    // Server time is milliseconds in 32 bits and wraps after 49.7 days.
    if (serverTime < m_lastServerTime && m_lastServerTime - serverTime > 0x80000000u)
        ++m_timeWraps;
    m_lastServerTime = serverTime;
    return double((m_timeWraps << 32) + serverTime) / 1000.0;
}

}  // namespace sorvin
