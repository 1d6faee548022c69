#pragma once

#include "platform/Clock.h"

class QTimer;

namespace sorvin {

// The production clock: CLOCK_BOOTTIME instants (sleep time counts) and precise Qt timers on the
// main thread.
class BootClock final : public Clock {
public:
    Instant now() const override;
    Date wallNow() const override;
    TimerHandle schedule(Instant when, std::function<void()> call) override;
};

}  // namespace sorvin
