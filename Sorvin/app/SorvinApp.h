#pragma once

#include "platform/Task.h"

namespace sorvin {

class Workspace;

// Every older running Sorvin of this user is asked to quit; what is still running after 2 s is
// killed. Ends once every copy has ended or been killed.
Task<void> takeOverFromOtherCopies(Workspace &workspace);

// The takeover run to its end before the application's objects exist.
void singleInstanceTakeover(Workspace &workspace);

// True when a test harness runs Sorvin: then neither the takeover nor the launch work runs.
bool isUnderTestHarness();

}  // namespace sorvin
