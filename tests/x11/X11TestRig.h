#pragma once

// What the X tests share: one private Xvfb per test program, and a keyboard that presses keys
// through XTest the way a person's keyboard would reach the server.

#include "platform/linux/x11/XcbKeymap.h"
#include "support/Prerequisite.h"
#include "support/VirtualClock.h"
#include "support/XvfbSession.h"

#include <QByteArray>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace sorvin::test {

// The server, started on first use and stopped when the program ends.
inline XvfbSession &sharedXvfb()
{
    static XvfbSession session;
    if (!session.isRunning() && XvfbSession::isInstalled())
        session.start();
    return session;
}

#define SORVIN_REQUIRE_XVFB(session)                                                                \
    do {                                                                                            \
        if (!::sorvin::test::XvfbSession::isInstalled())                                            \
            SORVIN_MISSING_PREREQUISITE() << "Xvfb is not installed (Debian package xvfb); X tests skipped"; \
        ASSERT_TRUE((session).isRunning()) << (session).errorText().toStdString();                   \
    } while (0)

// A client connection that injects key events by key symbol, found on the server's keymap.
class XTestKeyboard {
public:
    explicit XTestKeyboard(const QString &display)
    {
        const QByteArray name = display.toLocal8Bit();
        m_c = xcb_connect(name.constData(), nullptr);
        if (xcb_connection_has_error(m_c))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_keymap.load(m_c);
    }
    ~XTestKeyboard() { xcb_disconnect(m_c); }

    bool ok() const { return xcb_connection_has_error(m_c) == 0; }
    std::uint8_t keycode(unsigned sym) const
    {
        const auto codes = m_keymap.keycodesTyping(sym);
        return codes.empty() ? 0 : codes.front();
    }

    // `delayMs` makes the server wait that long before it takes the event in, so the event's
    // server time lies that much later: the test itself never sleeps.
    void press(unsigned sym, std::uint32_t delayMs = 0) { fake(XCB_KEY_PRESS, sym, delayMs); }
    void release(unsigned sym, std::uint32_t delayMs = 0) { fake(XCB_KEY_RELEASE, sym, delayMs); }
    void tap(unsigned sym)
    {
        press(sym);
        release(sym);
    }
    void pressCode(std::uint8_t code) { fakeCode(XCB_KEY_PRESS, code, 0); }
    void releaseCode(std::uint8_t code) { fakeCode(XCB_KEY_RELEASE, code, 0); }
    // What the key types from now on, for every client (as a keymap change by the user would).
    void remap(std::uint8_t code, unsigned sym)
    {
        const xcb_keysym_t syms[] = {sym, sym};
        xcb_change_keyboard_mapping(m_c, 1, code, 2, syms);
        sync();
    }

    // A round trip: every event sent before has been taken in by the server.
    void sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

    xcb_connection_t *connection() const { return m_c; }

private:
    void fake(std::uint8_t type, unsigned sym, std::uint32_t delayMs)
    {
        const std::uint8_t code = keycode(sym);
        ASSERT_NE(code, 0) << "no key types keysym " << sym;
        fakeCode(type, code, delayMs);
    }
    void fakeCode(std::uint8_t type, std::uint8_t code, std::uint32_t delayMs)
    {
        xcb_test_fake_input(m_c, type, code, delayMs, XCB_NONE, 0, 0, 0);
        xcb_flush(m_c);
    }

    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    XcbKeymap m_keymap;
};

namespace sym {
constexpr unsigned controlL = 0xffe3, controlR = 0xffe4, altL = 0xffe9, altR = 0xffea, shiftL = 0xffe1, numLock = 0xff7f,
                   capsLock = 0xffe5, a = 'a', d = 'd';
}  // namespace sym

}  // namespace sorvin::test
