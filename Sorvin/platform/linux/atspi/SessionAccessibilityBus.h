#pragma once

#include "platform/Result.h"

namespace sorvin {

// The session's accessibility flag on D-Bus (org.a11y.Status IsEnabled of org.a11y.Bus), which
// toolkits follow to expose their windows. Each call opens a private connection of its own, so
// it is safe from any thread; a peer that does not answer within `timeoutMs` is an error.
Result<bool> readSessionAccessibility(int timeoutMs);
Status setSessionAccessibility(bool on, int timeoutMs);

}  // namespace sorvin
