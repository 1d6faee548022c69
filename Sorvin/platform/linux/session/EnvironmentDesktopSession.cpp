/*
 * Tells Wayland from X11 by two environment variables, read once at construction, so later changes
 * to them go unseen.
 */
#include "platform/linux/session/EnvironmentDesktopSession.h"

namespace sorvin {

namespace {

DesktopSession::Kind kindFrom(const EnvironmentDesktopSession::Environment &environment)
{
    // A session type of "tty" with WAYLAND_DISPLAY set still gives Wayland; with neither variable
    // set it is X11.
    const bool wayland = environment("XDG_SESSION_TYPE").trimmed().compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0 ||
                         !environment("WAYLAND_DISPLAY").isEmpty();
    return wayland ? DesktopSession::Kind::wayland : DesktopSession::Kind::x11;
}

}  // namespace

EnvironmentDesktopSession::EnvironmentDesktopSession(const Environment &environment)
    : m_kind(environment ? kindFrom(environment) : kindFrom([](const char *name) { return qEnvironmentVariable(name); }))
{
}

}  // namespace sorvin
