#pragma once

#include "platform/Result.h"

#include <QSocketNotifier>
#include <QString>

#include <xcb/xcb.h>

#include <functional>
#include <memory>

namespace sorvin {

// One xcb connection of our own, read on the Qt main loop through a socket notifier. Each event
// goes to `onEvent`; once the server is gone the connection stays closed (`isAlive` false).
class XcbConnection {
public:
    using EventHandler = std::function<void(const xcb_generic_event_t *event)>;

    XcbConnection() = default;
    XcbConnection(const XcbConnection &) = delete;
    XcbConnection &operator=(const XcbConnection &) = delete;
    ~XcbConnection();

    // `display` empty means $DISPLAY.
    Status open(const QString &display, EventHandler onEvent);
    void close();

    bool isOpen() const { return m_connection != nullptr; }
    bool isAlive() const;
    xcb_connection_t *get() const { return m_connection; }
    unsigned root() const { return m_root; }

    // Sends what is queued, then hands over the events a reply read along the way, which the
    // socket notifier will not announce again.
    void flushAndDispatch();

private:
    void dispatch();

    xcb_connection_t *m_connection = nullptr;
    unsigned m_root = 0;
    EventHandler m_onEvent;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_dispatching = false;
};

// X key symbols we look at.
namespace keysym {
constexpr unsigned shiftL = 0xffe1, shiftR = 0xffe2, controlL = 0xffe3, controlR = 0xffe4, capsLock = 0xffe5,
                   shiftLock = 0xffe6, metaL = 0xffe7, metaR = 0xffe8, altL = 0xffe9, altR = 0xffea,
                   superL = 0xffeb, superR = 0xffec, hyperL = 0xffed, hyperR = 0xffee, modeSwitch = 0xff7e,
                   numLock = 0xff7f, isoLevel3Shift = 0xfe03;
}  // namespace keysym

}  // namespace sorvin
