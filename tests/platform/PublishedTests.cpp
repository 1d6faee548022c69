#include "platform/Published.h"

#include <gtest/gtest.h>

using namespace sorvin;

namespace {
struct Model : ObservableObject {
    Published<int> count{1, this};
};
}  // namespace

TEST(Published, NewSubscriberGetsCurrentValueThenEveryAssignmentBeforeItIsStored)
{
    Model m;
    std::vector<std::pair<int, int>> seen;  // (delivered, stored at delivery time)
    auto sub = m.count.subscribe([&](const int &v) { seen.emplace_back(v, m.count.get()); });
    m.count = 2;
    m.count = 2;  // every assignment, equal or not
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {2, 2}}));
    EXPECT_EQ(m.count.get(), 2);
}

TEST(Published, DroppingTheTokenEndsTheSubscription)
{
    Model m;
    int calls = 0;
    {
        auto sub = m.count.onChange([&](const int &) { ++calls; });
        m.count = 5;
    }
    m.count = 6;
    EXPECT_EQ(calls, 1);
}

TEST(Published, ObjectChangeFiresForEveryAssignment)
{
    Model m;
    int changes = 0;
    auto sub = m.objectWillChange.connect([&] { ++changes; });
    m.count = 3;
    m.count = 3;
    EXPECT_EQ(changes, 2);
}

TEST(Published, WriteRuleMayAssignAgain)
{
    Model m;
    std::vector<int> stored;
    m.count.setWriteRule([&](const int &v) {
        if (v < 0) {
            m.count.set(0);  // normalise: subscribers see a second change
            return;
        }
        stored.push_back(v);
    });
    std::vector<int> seen;
    auto sub = m.count.onChange([&](const int &v) { seen.push_back(v); });
    m.count = -4;
    EXPECT_EQ(seen, (std::vector<int>{-4, 0}));
    EXPECT_EQ(stored, (std::vector<int>{0}));
    EXPECT_EQ(m.count.get(), 0);
}

TEST(Published, SubscriberMayUnsubscribeOthersDuringDelivery)
{
    Model m;
    Subscription second;
    int secondCalls = 0;
    auto first = m.count.onChange([&](const int &) { second.reset(); });
    second = m.count.onChange([&](const int &) { ++secondCalls; });
    m.count = 9;
    m.count = 10;
    EXPECT_EQ(secondCalls, 0);
}

TEST(Published, DistinctSubscriptionDropsRepeats)
{
    Model m;
    std::vector<int> seen;
    auto sub = m.count.subscribeDistinct([&](const int &v) { seen.push_back(v); });
    m.count = 1;
    m.count = 2;
    m.count = 2;
    m.count = 1;
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 1}));
}
