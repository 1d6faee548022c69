#include "platform/linux/session/EnvironmentDesktopSession.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace sorvin;

TEST(EnvironmentDesktopSession, TellsAWaylandSessionFromAnX11One)
{
    using Kind = DesktopSession::Kind;
    struct Case {
        const char *name;
        std::map<std::string, QString> variables;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {"X11 session", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, Kind::x11},
        {"nothing said (a window manager started by hand)", {{"DISPLAY", ":0"}}, Kind::x11},
        {"GNOME on Wayland, X11 apps on XWayland", {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, Kind::wayland},
        {"Wayland session type alone", {{"XDG_SESSION_TYPE", "wayland"}}, Kind::wayland},
        {"Wayland session type written otherwise", {{"XDG_SESSION_TYPE", " Wayland"}}, Kind::wayland},
        {"a compositor in a session named tty", {{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-1"}}, Kind::wayland},
        {"an empty WAYLAND_DISPLAY is none", {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", ""}}, Kind::x11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EnvironmentDesktopSession session([&](const char *name) {
            const auto it = c.variables.find(name);
            return it == c.variables.end() ? QString() : it->second;
        });
        EXPECT_EQ(session.kind(), c.kind);
    }
}
