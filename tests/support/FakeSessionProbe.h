#pragma once

#include "platform/MainQueue.h"
#include "platform/SessionProbe.h"

namespace sorvin::test {

// A session as the test writes it down.
class FakeSessionProbe final : public SessionProbe {
public:
    SessionFacts facts;
    int probes = 0;
    SessionFacts probe() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        ++probes;
        return facts;
    }
};

}  // namespace sorvin::test
