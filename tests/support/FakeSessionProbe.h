#pragma once

#include "platform/SessionProbe.h"

namespace sorvin::test {

// A session as the test writes it down.
class FakeSessionProbe final : public SessionProbe {
public:
    SessionFacts facts;
    int probes = 0;
    SessionFacts probe() override
    {
        ++probes;
        return facts;
    }
};

}  // namespace sorvin::test
