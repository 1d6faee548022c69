// The main-thread check itself, on in this file whatever the build: a published value set or
// watched from another thread ends the program with the name of the call.
#ifndef SORVIN_CHECK_MAIN_THREAD
#define SORVIN_CHECK_MAIN_THREAD 1
#endif

#include "platform/Published.h"

#include <gtest/gtest.h>

#include <thread>

using namespace sorvin;

namespace {

// A type of this file alone, so these instantiations are the checked ones.
struct Level {
    int value = 0;
    bool operator==(const Level &) const = default;
};

void offTheMainThread(const std::function<void()> &call)
{
    std::thread worker(call);
    worker.join();
}

}  // namespace

TEST(MainThreadCheck, APublishedValueIsSetAndWatchedOnTheMainThreadOnly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Published<Level> level;
    level = Level{1};  // the main thread: fine
    EXPECT_EQ(level.get().value, 1);
    EXPECT_DEATH(offTheMainThread([&] { level = Level{2}; }), "set is main thread only");
    EXPECT_DEATH(offTheMainThread([&] { auto s = level.subscribe([](const Level &) {}); }), "subscribe is main thread only");
    EXPECT_DEATH(offTheMainThread([&] { auto s = level.onChange([](const Level &) {}); }), "onChange is main thread only");
    EXPECT_EQ(level.get().value, 1);
}
