#include "support/Prerequisite.h"

#include <cstdlib>

namespace sorvin::test {

bool prerequisitesMustBeThere()
{
    return std::getenv("SORVIN_CI") != nullptr;
}

::testing::TestPartResult::Type missingPrerequisiteOutcome()
{
    return prerequisitesMustBeThere() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

}  // namespace sorvin::test
