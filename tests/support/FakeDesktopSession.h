#pragma once

#include "platform/DesktopSession.h"

namespace sorvin::test {

// A session of the kind the test sets.
class FakeDesktopSession final : public DesktopSession {
public:
    Kind value = Kind::x11;
    Kind kind() const override { return value; }
};

}  // namespace sorvin::test
