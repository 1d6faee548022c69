#include "platform/CombinedKeyTap.h"
#include "platform/linux/SessionBusKeyCommands.h"

#include "support/DbusAtspiSession.h"
#include "support/Prerequisite.h"
#include "support/ScriptedKeyTap.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <vector>

using namespace sorvin;
using namespace sorvin::test;
using Type = KeyTapEvent::Type;

namespace {

class KeyCommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_bus = DbusAtspiSession::start(&s_whyNot, 10000, DbusAtspiSession::Accessibility::off); }
    static void TearDownTestSuite() { s_bus.reset(); }

    void SetUp() override
    {
        if (!s_bus)
            SORVIN_MISSING_PREREQUISITE() << qPrintable(s_whyNot);
        commands = std::make_unique<SessionBusKeyCommands>(QDBusConnection::connectToBus(s_bus->sessionAddress(), QStringLiteral("running")));
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(s_bus->sessionAddress(), QStringLiteral("command")));
    }
    void TearDown() override
    {
        commands.reset();
        client.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("running"));
        QDBusConnection::disconnectFromBus(QStringLiteral("command"));
    }

    Status send(const char *action) { return SessionBusKeyCommands::send(QString::fromLatin1(action), *client); }

    static inline std::unique_ptr<DbusAtspiSession> s_bus;
    static inline QString s_whyNot;
    VirtualClock clock;
    std::unique_ptr<SessionBusKeyCommands> commands;
    std::unique_ptr<QDBusConnection> client;
    std::vector<Type> seen;
};

}  // namespace

TEST_F(KeyCommandsTest, TheCommandReachesTheRunningCopyAsTheKey)
{
    const Status before = send("down");
    ASSERT_FALSE(before.ok());
    EXPECT_EQ(before.error().description, QStringLiteral("Sorvin is not running."));

    ASSERT_TRUE(commands->start([&](const KeyTapEvent &event) { seen.push_back(event.type); }).ok());
    for (const char *action : {"down", "up", "toggle"})
        EXPECT_TRUE(send(action).ok()) << action;
    EXPECT_EQ(seen, (std::vector<Type>{Type::triggerDown, Type::triggerUp, Type::triggerToggle}));

    for (const char *bad : {"", "press", "DOWN"}) {
        const Status refused = send(bad);
        EXPECT_FALSE(refused.ok()) << bad;
    }
    EXPECT_EQ(seen.size(), 3u);

    commands->stop();
    EXPECT_FALSE(send("down").ok());
}

// The commands keep working while the session's own way of hearing the key cannot start (a
// portal the desktop refused), and the health is that way's.
TEST_F(KeyCommandsTest, CommandsWorkBesideAKeyTapThatCannotStart)
{
    ScriptedKeyTap main;
    main.failStart = Error::make(QStringLiteral("refused"));
    CombinedKeyTap combined(main, *commands);
    EXPECT_FALSE(combined.start([&](const KeyTapEvent &event) { seen.push_back(event.type); }).ok());
    EXPECT_FALSE(combined.isRunning());
    EXPECT_TRUE(send("toggle").ok());
    EXPECT_EQ(seen, (std::vector<Type>{Type::triggerToggle}));
    // A retry does not take the bus name twice.
    EXPECT_FALSE(combined.start([&](const KeyTapEvent &event) { seen.push_back(event.type); }).ok());
    EXPECT_TRUE(send("down").ok());
    EXPECT_EQ(seen, (std::vector<Type>{Type::triggerToggle, Type::triggerDown}));
}
