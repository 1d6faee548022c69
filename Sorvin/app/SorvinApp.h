#pragma once

namespace sorvin {

class Workspace;

// Every older running Sorvin of this user is asked to quit; what is still running after 2 s is
// killed. Runs before the application's objects exist.
void singleInstanceTakeover(Workspace &workspace);

// True when a test harness runs Sorvin: then neither the takeover nor the launch work runs.
bool isUnderTestHarness();

}  // namespace sorvin
