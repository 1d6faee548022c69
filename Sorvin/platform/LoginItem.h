#pragma once

// Starting Sorvin when the user logs in. Main thread only.

#include "platform/Result.h"

namespace sorvin {

class LoginItem {
public:
    virtual ~LoginItem() = default;

    // Whether Sorvin is registered to start at login now, read afresh.
    virtual bool isEnabled() const = 0;
    // Registers or unregisters it; the error says what the system refused.
    virtual Status enable() = 0;
    virtual Status disable() = 0;
};

}  // namespace sorvin
