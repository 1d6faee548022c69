#pragma once

#include "platform/DesktopSession.h"

#include <functional>

namespace sorvin {

// The session's kind from what the login manager and the compositor put in the environment:
// XDG_SESSION_TYPE=wayland, or a WAYLAND_DISPLAY where the session type is missing or says
// something else (a session started by hand, a login manager that names none).
class EnvironmentDesktopSession final : public DesktopSession {
public:
    // The value of a variable; empty when unset.
    using Environment = std::function<QString(const char *name)>;
    explicit EnvironmentDesktopSession(const Environment &environment = {});

    Kind kind() const override { return m_kind; }

private:
    Kind m_kind;
};

}  // namespace sorvin
