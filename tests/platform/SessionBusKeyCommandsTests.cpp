#include "platform/CombinedKeyTap.h"
#include "platform/linux/SessionBusKeyCommands.h"

#include "support/DbusAtspiSession.h"
#include "support/Prerequisite.h"
#include "support/ScriptedKeyTap.h"
#include "support/VirtualClock.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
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

    // Without a moment, as clients before it did.
    Status send(const char *action, std::optional<int> ranAtMs = std::nullopt)
    {
        return SessionBusKeyCommands::send(QString::fromLatin1(action),
                                           ranAtMs ? std::optional<Instant>(Instant(std::chrono::milliseconds(*ranAtMs))) : std::nullopt, *client);
    }

    static inline std::unique_ptr<DbusAtspiSession> s_bus;
    static inline QString s_whyNot;
    VirtualClock clock;
    std::unique_ptr<SessionBusKeyCommands> commands;
    std::unique_ptr<QDBusConnection> client;
    std::vector<Type> seen;
};

// A running copy from before commands said when they ran: it knows Key(s) only.
class OlderCopy final : public QDBusVirtualObject {
public:
    explicit OlderCopy(QDBusConnection bus) : m_bus(std::move(bus)) {}
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        if (message.member() != QLatin1String("Key"))
            return false;
        actions << message.arguments().value(0).toString();
        m_bus.send(message.createReply());
        return true;
    }
    QString introspect(const QString &) const override { return {}; }
    QStringList actions;

private:
    QDBusConnection m_bus;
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

// A binding's release that overtook its press on the way: the copy still hears one press and one
// release, in that order, at once.
TEST_F(KeyCommandsTest, StampedCommandsArriveInTheOrderTheyRan)
{
    ASSERT_TRUE(commands->start([&](const KeyTapEvent &event) { seen.push_back(event.type); }).ok());
    EXPECT_TRUE(send("down", 100).ok());
    EXPECT_TRUE(send("up", 200).ok());
    EXPECT_TRUE(send("up", 350).ok());
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_TRUE(send("down", 300).ok());
    EXPECT_EQ(seen, (std::vector<Type>{Type::triggerDown, Type::triggerUp, Type::triggerDown, Type::triggerUp}));
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(KeyCommandsTest, AnOlderRunningCopyStillTakesTheCommand)
{
    QDBusConnection running = QDBusConnection::connectToBus(s_bus->sessionAddress(), QStringLiteral("older"));
    OlderCopy older(running);
    ASSERT_TRUE(running.registerVirtualObject(QLatin1String(SessionBusKeyCommands::objectPath), &older));
    ASSERT_TRUE(running.registerService(QLatin1String(SessionBusKeyCommands::busName)));
    EXPECT_TRUE(send("down", 100).ok());
    EXPECT_EQ(older.actions, QStringList{QStringLiteral("down")});
    running.unregisterService(QLatin1String(SessionBusKeyCommands::busName));
    running.unregisterObject(QLatin1String(SessionBusKeyCommands::objectPath));
    QDBusConnection::disconnectFromBus(QStringLiteral("older"));
}
