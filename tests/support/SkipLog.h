#pragma once

// Every skipped test, one line each ("program<TAB>Suite.Test<TAB>reason"), appended to the file
// SORVIN_SKIP_LOG names; tools/test lists them at the end, and CI fails on a reason it does not
// allow. Without SORVIN_SKIP_LOG nothing is written.

#include <string>

namespace sorvin::test {

// Called by each test program's main() before RUN_ALL_TESTS.
void recordSkips(const char *program);
// A whole program that does not run its tests (its desktop cannot come up).
void recordSkip(const std::string &program, const std::string &test, const std::string &reason);

}  // namespace sorvin::test
