#pragma once

// What a test needs from the machine: a Debian package, a session it starts (Xvfb, PulseAudio,
// the accessibility bus), root. Elsewhere a missing one skips the test; under SORVIN_CI, where
// tools/install-deps has installed all of them and the tests run as root, it fails the test, so a broken set-up is never
// taken for a pass.
//
//     if (!session)
//         SORVIN_MISSING_PREREQUISITE() << whyNot;

#include <gtest/gtest.h>

namespace sorvin::test {

bool prerequisitesMustBeThere();
::testing::TestPartResult::Type missingPrerequisiteOutcome();

}  // namespace sorvin::test

// Ends the test (or its SetUp) as a skip, or under SORVIN_CI as a failure, with the streamed reason.
#define SORVIN_MISSING_PREREQUISITE()                                                                         \
    return ::testing::internal::AssertHelper(::sorvin::test::missingPrerequisiteOutcome(), __FILE__, __LINE__, \
                                             ::sorvin::test::prerequisitesMustBeThere()                        \
                                                 ? "required under SORVIN_CI, which installs it and runs as root" \
                                                 : "")                                                         \
        = ::testing::Message()
