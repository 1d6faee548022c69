// test-libs: sorvin_all
#include "platform/CombinedKeyTap.h"

#include "support/ScriptedKeyTap.h"

#include <gtest/gtest.h>

#include <vector>

using namespace sorvin;
using namespace sorvin::test;
using Type = KeyTapEvent::Type;

// The program takes the key commands' bus name at its start, long before the key is watched:
// the first start of the combined tap still hands them its handler, and later starts (the health
// check's) leave them be.
TEST(CombinedKeyTap, CommandsListeningBeforeTheKeyIsWatchedReachItsHandler)
{
    ScriptedKeyTap main;
    ScriptedKeyTap commands;
    int beforeWatching = 0;
    ASSERT_TRUE(commands.start([&](const KeyTapEvent &) { ++beforeWatching; }).ok());
    commands.trigger(Type::triggerDown, 1.0);
    commands.trigger(Type::triggerUp, 1.5);

    CombinedKeyTap tap(main, commands);
    std::vector<KeyTapEvent> heard;
    ASSERT_TRUE(tap.start([&](const KeyTapEvent &event) { heard.push_back(event); }).ok());
    ASSERT_TRUE(tap.start([&](const KeyTapEvent &event) { heard.push_back(event); }).ok());
    EXPECT_EQ(commands.startCount(), 2) << "taken at the program's start and once by the tap";
    commands.trigger(Type::triggerDown, 2.0);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard.front().type, Type::triggerDown);
    EXPECT_TRUE(heard.front().fromCommand);
    EXPECT_EQ(beforeWatching, 2);
}
