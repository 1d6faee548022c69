// test-libs: sorvin_onboarding sorvin_pipeline sorvin_platform
// The flow of the first-run window as plain values: its step list, the page at a requested
// position, the label, the dots and the buttons; and when the permission poll reports.

#include "onboarding/OnboardingFlow.h"
#include "onboarding/PermissionPoll.h"

#include <gtest/gtest.h>

using namespace sorvin;
using S = OnboardingStep;
using Dot = OnboardingFlow::Dot;

// Compares two value types with tables of expected results, with no window or timer involved. An
// OnboardingFlow is built from a requested index and a cleanup level and then only read, so each
// index and level needs a new flow. The level decides the step list, the list's length bounds the
// index, and the label, dots and buttons follow from the bounded index. A PermissionPoll keeps
// state between calls instead, so its cases are sequences of readings, and the order of the
// readings decides what is reported.
TEST(OnboardingFlow, TheCleanupModelPageStandsOnlyWhileALevelIsChosen)
{
    const std::vector<S> withModel{S::welcome,      S::microphone, S::accessibility, S::dictationKey, S::languages,
                                   S::tryDictation, S::cleanup,    S::cleanupModel,  S::allSet};
    // Derived from the full list, so the two expectations differ by the model page alone and the
    // order of the other eight steps is compared as well.
    std::vector<S> withoutModel = withModel;
    std::erase(withoutModel, S::cleanupModel);
    EXPECT_EQ(OnboardingFlow::steps(CleanupLevel::none), withoutModel);
    EXPECT_EQ(OnboardingFlow::steps(CleanupLevel::low), withModel);
    EXPECT_EQ(OnboardingFlow::steps(CleanupLevel::medium), withModel);
}

TEST(OnboardingFlow, ThePageShownIsTheRequestedOneClampedToTheList)
{
    struct Case {
        int stepIndex;
        CleanupLevel level;
        S step;
        const char *label;
        bool back;
        const char *forward;
        // The neighbours of the bounded index, not bounded themselves: -1 on the first page, and
        // the page count on the last. A request for 40 among nine pages becomes 8, so these are 7
        // and 9, not 39 and 41.
        int backTo, advanceTo;
    };
    const Case cases[] = {
        {0, CleanupLevel::low, S::welcome, "STEP 1 OF 9", false, "Continue", -1, 1},
        {2, CleanupLevel::none, S::accessibility, "STEP 3 OF 8", true, "Continue", 1, 3},
        {6, CleanupLevel::medium, S::cleanup, "STEP 7 OF 9", true, "Continue", 5, 7},
        {7, CleanupLevel::low, S::cleanupModel, "STEP 8 OF 9", true, "Continue", 6, 8},
        {8, CleanupLevel::low, S::allSet, "STEP 9 OF 9", true, "Start using Sorvin", 7, 9},
        // The list shrank under the closing page: still the closing page, and Back goes to the
        // page before it in the new list.
        {7, CleanupLevel::none, S::allSet, "STEP 8 OF 8", true, "Start using Sorvin", 6, 8},
        {8, CleanupLevel::none, S::allSet, "STEP 8 OF 8", true, "Start using Sorvin", 6, 8},
        {40, CleanupLevel::low, S::allSet, "STEP 9 OF 9", true, "Start using Sorvin", 7, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const OnboardingFlow flow(c.stepIndex, c.level);
        EXPECT_EQ(flow.step(), c.step);
        EXPECT_EQ(flow.stepLabel(), QString::fromUtf8(c.label));
        EXPECT_EQ(flow.showsBack(), c.back);
        EXPECT_EQ(flow.forwardTitle(), QString::fromUtf8(c.forward));
        // Holds both ways: the last page finishes, and a page before it must not. The table
        // therefore needs no column for it.
        EXPECT_EQ(flow.forward() == OnboardingFlow::Forward::finish, flow.isLastPage());
        EXPECT_EQ(flow.backIndex(), c.backTo);
        EXPECT_EQ(flow.advanceIndex(), c.advanceTo);
    }
}

TEST(OnboardingFlow, DotsBeforeTheCurrentOneArePaleAndAfterItGrey)
{
    const OnboardingFlow flow(40, CleanupLevel::none);  // clamped onto the last of 8
    std::vector<Dot> dots;
    for (int i = 0; i < flow.count(); ++i)
        dots.push_back(flow.dot(i));
    // Index 7 is the last of eight, so seven dots lie behind it. Comparing whole vectors also
    // proves that count() is 8.
    std::vector<Dot> expected(7, Dot::done);
    expected.push_back(Dot::current);
    EXPECT_EQ(dots, expected);
    const OnboardingFlow second(1, CleanupLevel::low);
    EXPECT_EQ(second.dot(0), Dot::done);
    EXPECT_EQ(second.dot(1), Dot::current);
    // Index 8 exists here because the level low keeps the model page and makes nine dots.
    EXPECT_EQ(second.dot(8), Dot::ahead);
}

TEST(OnboardingFlow, EveryPageHasItsEmblemAndTitle)
{
    // The welcome page has no emblem name. The parentheses around each Heading keep the
    // preprocessor from splitting the macro's arguments at the comma inside the braces.
    EXPECT_EQ(OnboardingFlow::heading(S::welcome), (OnboardingFlow::Heading{QString(), "Welcome to Sorvin"}));
    EXPECT_EQ(OnboardingFlow::heading(S::languages),
              (OnboardingFlow::Heading{"globe", "Which languages do you dictate in?"}));
    EXPECT_EQ(OnboardingFlow::heading(S::cleanupModel), (OnboardingFlow::Heading{"cpu", "Cleanup model"}));
    EXPECT_EQ(OnboardingFlow::heading(S::allSet), (OnboardingFlow::Heading{"checkmark.seal", "You're all set"}));
}

TEST(PermissionPoll, TheFirstPollReportsThenOnlyChangesOfTheTrustDo)
{
    struct Case {
        const char *name;
        bool startTrusted;
        std::vector<bool> polls;
        // What poll() must return for each reading, one entry for each entry of polls.
        std::vector<bool> reported;
    };
    const Case cases[] = {
        {"never changes", true, {true, true, true}, {true, false, false}},
        {"taken away and given back", true, {true, false, false, true}, {true, true, false, true}},
        {"granted during the flow", false, {false, false, true, true}, {true, false, true, false}},
        {"changed before the first poll", false, {true, true}, {true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The microphone stays granted in the table, so only the trust can cause a report. In the
        // last case the trust starts false and the first reading is true: the change and the first
        // poll give one report together, and the equal second reading gives none.
        PermissionPoll poll(true, c.startTrusted);
        std::vector<bool> reported;
        for (bool trusted : c.polls) {
            reported.push_back(poll.poll(true, trusted));
            // The stored trust follows each reading, also when the call reports nothing.
            EXPECT_EQ(poll.axGranted(), trusted);
        }
        EXPECT_EQ(reported, c.reported);
    }
    // Starts without the microphone but trusted. The first call returns true because it is the
    // first; the second loses the microphone and returns false, yet micGranted() must still
    // follow.
    PermissionPoll microphone(false, true);
    EXPECT_TRUE(microphone.poll(true, true));
    EXPECT_TRUE(microphone.micGranted());
    EXPECT_FALSE(microphone.poll(false, true)) << "only the trust is reported";
    EXPECT_FALSE(microphone.micGranted());
}
