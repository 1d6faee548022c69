/*
 * Holds one key combination as passive grabs on the root window and calls back when it is pressed.
 * grab() lets go of the old combination, connects if needed, and has take() translate the keys and
 * request one grab per lock state. Events then arrive in handle(), which matches presses against
 * the grabs and takes the combination again after a keymap change. m_grabs, m_locks and
 * m_combination must stay in step: they say what was asked of the server, which bits to ignore,
 * and what to take again.
 */
#include "platform/linux/x11/XcbGlobalShortcut.h"

#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <QChar>

#include <xcb/xcb.h>
// xkb.h names a field "explicit", which C++ reserves.
#define explicit xcb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>

namespace sorvin {

namespace {

constexpr int kMappingNotify = 34;

const Logger &shortcutLog()
{
    static const Logger log("shortcut");
    return log;
}

}  // namespace

XcbGlobalShortcut::XcbGlobalShortcut(QString display) : m_display(std::move(display)) {}

XcbGlobalShortcut::~XcbGlobalShortcut() { release(); }

std::optional<unsigned> XcbGlobalShortcut::keysymForQtKey(int key)
{
    // Function keys run without gaps in both numberings: F5 is 0xffbe + 4 = 0xffc2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return 0xffbe + unsigned(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Escape: return 0xff1b;
    case Qt::Key_Tab: return 0xff09;
    case Qt::Key_Backspace: return 0xff08;
    case Qt::Key_Return: return 0xff0d;
    case Qt::Key_Enter: return 0xff8d;
    case Qt::Key_Insert: return 0xff63;
    case Qt::Key_Delete: return 0xffff;
    case Qt::Key_Pause: return 0xff13;
    case Qt::Key_Print: return 0xff61;
    case Qt::Key_Home: return 0xff50;
    case Qt::Key_End: return 0xff57;
    case Qt::Key_Left: return 0xff51;
    case Qt::Key_Up: return 0xff52;
    case Qt::Key_Right: return 0xff53;
    case Qt::Key_Down: return 0xff54;
    case Qt::Key_PageUp: return 0xff55;
    case Qt::Key_PageDown: return 0xff56;
    case Qt::Key_Menu: return 0xff67;
    case Qt::Key_Space: return 0x20;
    default: break;
    }
    // Qt names a character key by its upper-case letter; X by the character it types unshifted.
    if (key > 0x20 && key <= 0x10ffff && key < Qt::Key_Escape) {
        const char32_t lower = QChar::toLower(char32_t(key));
        // Key symbols up to 0xff equal the character code, so Qt's A (0x41) gives 0x61. Other
        // characters are the code point plus 0x01000000: Cyrillic А (0x410) becomes lower-case
        // 0x430 and then 0x01000430.
        if (lower <= 0xff)
            return unsigned(lower);
        return 0x01000000u + unsigned(lower);
    }
    return std::nullopt;
}

Status XcbGlobalShortcut::ensureConnected()
{
    // A living connection is kept with its keymap, which handle() refreshes when the mapping
    // changes.
    if (m_connection.isAlive())
        return Status::success();
    m_grabs.clear();  // a new connection holds none of the old grabs
    if (Status opened = m_connection.open(m_display, [this](const xcb_generic_event_t *e) { handle(e); }); !opened)
        return opened;
    // Closing on failure makes isAlive() false, so the next grab() starts over instead of using an
    // unread keymap.
    if (!m_keymap.load(m_connection.get())) {
        m_connection.close();
        return Error::make(QStringLiteral("The keyboard mapping could not be read."), QStringLiteral("x11-keymap"));
    }
    // Without this, a held key repeats as release-press pairs that look like new presses.
    xcb_connection_t *c = m_connection.get();
    // XKB wants this request on a connection before its other requests.
    std::free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
    std::free(xcb_xkb_per_client_flags_reply(
        c,
        xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
        nullptr));
    return Status::success();
}

Status XcbGlobalShortcut::grab(const KeyCombination &combination, std::function<void()> pressed)
{
    SORVIN_MAIN_THREAD_ONLY();
    // The old shortcut goes first, so when a later step fails none is left rather than the old
    // one.
    release();
    if (Status connected = ensureConnected(); !connected)
        return connected;
    if (Status taken = take(combination); !taken)
        return taken;
    // Stored only once the server has accepted the grabs; handle() ignores presses while m_pressed
    // is empty.
    m_combination = combination;
    m_pressed = std::move(pressed);
    return Status::success();
}

// Needs an open connection and a loaded keymap. On success m_grabs lists the grabs now held; on
// failure it is empty again.
Status XcbGlobalShortcut::take(const KeyCombination &combination)
{
    const QString shown = combination.displayText();
    const auto sym = keysymForQtKey(combination.key);
    const auto keycodes = sym ? m_keymap.keycodesTyping(*sym) : std::vector<std::uint8_t>{};
    if (keycodes.empty())
        return Error::make(QStringLiteral("The shortcut %1 uses a key this keyboard does not have.").arg(shown),
                           QStringLiteral("x11-keymap"));

    std::uint16_t modifiers = 0;
    if (combination.modifiers & Qt::ShiftModifier)
        modifiers |= XCB_MOD_MASK_SHIFT;
    if (combination.modifiers & Qt::ControlModifier)
        modifiers |= XCB_MOD_MASK_CONTROL;
    if (combination.modifiers & Qt::AltModifier) {
        // Which modifier bit Alt sits on depends on the keymap. When neither Alt key is mapped to
        // one, Mod1 is assumed; Super below falls back to Mod4 in the same way.
        std::uint16_t alt = m_keymap.modifierMaskOf(keysym::altL) | m_keymap.modifierMaskOf(keysym::altR);
        modifiers |= alt ? alt : std::uint16_t(XCB_MOD_MASK_1);
    }
    if (combination.modifiers & Qt::MetaModifier) {
        std::uint16_t super = m_keymap.modifierMaskOf(keysym::superL) | m_keymap.modifierMaskOf(keysym::superR);
        modifiers |= super ? super : std::uint16_t(XCB_MOD_MASK_4);
    }
    const std::uint16_t numLock = m_keymap.modifierMaskOf(keysym::numLock);
    m_locks = XCB_MOD_MASK_LOCK | numLock;
    // A key grab matches the modifier state exactly, so each lock state needs its own grab. Ctrl
    // (0x04) with Num Lock on 0x10 gives 0x04, 0x06, 0x14 and 0x16. Without a Num Lock modifier
    // the first two are enough.
    std::vector<std::uint16_t> variants{0, XCB_MOD_MASK_LOCK};
    if (numLock) {
        variants.push_back(numLock);
        variants.push_back(numLock | XCB_MOD_MASK_LOCK);
    }

    xcb_connection_t *c = m_connection.get();
    // Where several keys type the symbol, only the first one is grabbed.
    const std::uint8_t keycode = keycodes.front();
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t v : variants) {
        cookies.push_back(xcb_grab_key_checked(c, 1, m_connection.root(), modifiers | v, keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        // Recorded before the outcome is known, so that ungrabAll() covers it if another variant
        // is refused. Ungrabbing a combination this client does not hold has no effect.
        m_grabs.push_back({keycode, std::uint16_t(modifiers | v)});
    }
    int errorCode = 0;
    for (xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t *e = xcb_request_check(c, cookie)) {
            // The first error is the one reported; the loop goes on so that the remaining errors
            // are collected and freed too.
            errorCode = errorCode ? errorCode : e->error_code;
            std::free(e);
        }
    }
    // Waiting for the checks may have pulled events into xcb's queue, where the socket notifier
    // does not see them.
    m_connection.flushAndDispatch();
    if (errorCode == 0)
        return Status::success();

    ungrabAll();  // all or nothing: a half-taken shortcut would work only with some locks on
    if (errorCode == XCB_ACCESS)
        return Error::make(QStringLiteral("The shortcut %1 is already used by another program. Choose another one.").arg(shown),
                           QStringLiteral("x11-grab"), errorCode);
    return Error::make(QStringLiteral("The shortcut %1 could not be set (X error %2).").arg(shown).arg(errorCode),
                       QStringLiteral("x11-grab"), errorCode);
}

void XcbGlobalShortcut::ungrabAll()
{
    // The server drops a client's grabs when its connection ends, so with a dead connection only
    // the list needs clearing.
    if (m_connection.isAlive()) {
        for (const Grab &g : m_grabs)
            xcb_ungrab_key(m_connection.get(), g.keycode, m_connection.root(), g.modifiers);
        xcb_flush(m_connection.get());
    }
    m_grabs.clear();
}

void XcbGlobalShortcut::release()
{
    SORVIN_MAIN_THREAD_ONLY();
    ungrabAll();
    // Cleared before the queue is drained below; otherwise a mapping change found there would make
    // handle() grab the released combination again.
    m_combination.reset();
    m_pressed = nullptr;
    if (!m_connection.isAlive())
        return;
    // Make sure the server has let go, and drop presses it sent before it did: a released
    // shortcut must not fire, not even for a press already on its way (or into a new grab).
    xcb_connection_t *c = m_connection.get();
    // The focus is not used. The reply shows that the server has worked through the ungrabs, and
    // events it sent before are now in xcb's queue.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // Takes only what is already queued, without reading the socket again. Events other than key
    // presses and releases, such as mapping changes, still have to be handled.
    while (xcb_generic_event_t *event = xcb_poll_for_queued_event(c)) {
        const int type = event->response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            handle(event);
        std::free(event);
    }
}

void XcbGlobalShortcut::handle(const xcb_generic_event_t *event)
{
    // The top bit only marks events sent by another client, so it is masked off.
    const int type = event->response_type & 0x7f;
    if (type == kMappingNotify) {
        // The key may have moved: take the combination again where it now is.
        m_keymap.load(m_connection.get());
        // m_combination is kept when taking it fails, so the next mapping change tries again.
        if (m_combination) {
            ungrabAll();
            if (Status taken = take(*m_combination); !taken)
                shortcutLog().info("shortcut lost after a keymap change: %s", qPrintable(taken.error().domain));
        }
        return;
    }
    if (type == XCB_KEY_RELEASE) {
        m_down.reset(reinterpret_cast<const xcb_key_release_event_t *>(event)->detail);
        return;
    }
    if (type != XCB_KEY_PRESS || !m_pressed)
        return;
    const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event);
    // With detectable auto-repeat a held key repeats as presses alone: count the first.
    if (m_down.test(press->detail))
        return;
    m_down.set(press->detail);
    for (const Grab &g : m_grabs) {
        // Lock bits are ignored on both sides: with m_locks 0x12, a press with state 0x14 (Ctrl
        // and Num Lock) compares as 0x04 and matches the Ctrl grab. The 0xff keeps the eight
        // modifier bits and drops the pointer button bits above them.
        if (g.keycode == press->detail && (g.modifiers & ~m_locks) == (press->state & ~m_locks & 0xff)) {
            auto call = m_pressed;  // the action may assign a new shortcut
            call();
            return;
        }
    }
}

}  // namespace sorvin
