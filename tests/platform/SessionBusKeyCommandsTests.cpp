#include "platform/CombinedKeyTap.h"
#include "platform/linux/xdg/DesktopNotifier.h"
#include "platform/linux/system/SessionBusKeyCommands.h"

#include "support/DbusAtspiSession.h"
#include "support/Prerequisite.h"
#include "support/ScriptedKeyTap.h"
#include "support/VirtualClock.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <limits>
#include <optional>
#include <vector>

using namespace sorvin;
using namespace sorvin::test;
using Type = KeyTapEvent::Type;

namespace {

// Started again under another user with this set, the test program holds Sorvin's bus name on
// the bus named, and keeps it until it is ended.
const bool g_ownerOfAnotherUser = [] {
    const char *address = std::getenv("SORVIN_TEST_HOLD_NAME_ON");
    if (!address)
        return false;
    int argc = 1;
    char name[] = "holder";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("holder"));
    if (!bus.registerService(QLatin1String(SessionBusKeyCommands::busName)))
        ::_exit(3);
    [[maybe_unused]] auto n = ::write(STDOUT_FILENO, "held\n", 5);
    for (;;)
        ::pause();
}();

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
    Status send(const char *action, std::optional<long long> ranAtMs = std::nullopt)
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

// The desktop's notification server, as far as Notify goes.
class NotificationServer final : public QDBusVirtualObject {
public:
    explicit NotificationServer(const QString &address) : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("notifications")))
    {
        m_bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this);
        m_bus.registerService(QLatin1String(DesktopNotifier::service));
    }
    ~NotificationServer() override
    {
        m_bus.unregisterService(QLatin1String(DesktopNotifier::service));
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
    }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        if (message.member() != QLatin1String("Notify") || message.signature() != QLatin1String("susssasa{sv}i"))
            return false;
        summaries << message.arguments().at(3).toString();
        m_bus.send(message.createReply(QVariant::fromValue(uint(summaries.size()))));
        return true;
    }
    QString introspect(const QString &) const override { return {}; }
    QStringList summaries;

private:
    QDBusConnection m_bus;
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

// A command says when it ran; a moment it cannot have run at is refused with an error and never
// holds up the presses after it (a far-future release made every later press a tap).
TEST_F(KeyCommandsTest, ForgedMomentsAreRefused)
{
    ASSERT_TRUE(commands->start([&](const KeyTapEvent &event) { seen.push_back(event.type); }).ok());
    const long long nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    struct Forged {
        const char *action;
        long long ranAtMs;
    };
    for (const Forged &forged : {Forged{"up", nowMs + 3'600'000'000LL}, Forged{"up", nowMs + 1}, Forged{"down", -5},
                                 Forged{"toggle", std::numeric_limits<long long>::min() / 1'000'000}}) {
        const Status refused = send(forged.action, forged.ranAtMs);
        ASSERT_FALSE(refused.ok()) << forged.action << " at " << forged.ranAtMs;
        EXPECT_TRUE(refused.error().description.contains(QStringLiteral("moment"))) << qPrintable(refused.error().description);
    }
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(send("down", nowMs - 1000).ok());
    EXPECT_TRUE(send("up", nowMs).ok());
    EXPECT_EQ(seen, (std::vector<Type>{Type::triggerDown, Type::triggerUp}));
}

// Nobody takes the name from the running copy; a name another program held at the start comes to
// Sorvin once that one lets go, and the commands with it.
TEST_F(KeyCommandsTest, TheBusNameStaysWithSorvinAndComesBackToIt)
{
    QDBusConnection other = QDBusConnection::connectToBus(s_bus->sessionAddress(), QStringLiteral("other"));
    const QString name = QLatin1String(SessionBusKeyCommands::busName);
    ASSERT_TRUE(commands->start([&](const KeyTapEvent &event) { seen.push_back(event.type); }).ok());
    EXPECT_TRUE(commands->ownsName());
    const auto taken = other.interface()->registerService(name, QDBusConnectionInterface::ReplaceExistingService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    EXPECT_NE(taken.value(), QDBusConnectionInterface::ServiceRegistered);
    EXPECT_TRUE(send("toggle").ok());
    EXPECT_EQ(seen, std::vector<Type>{Type::triggerToggle});
    other.interface()->unregisterService(name);
    commands->stop();

    // Held first by another program of this user: it gets the commands while it holds the name.
    OlderCopy holder(other);
    ASSERT_TRUE(other.registerVirtualObject(QLatin1String(SessionBusKeyCommands::objectPath), &holder));
    ASSERT_TRUE(other.registerService(name));
    ASSERT_TRUE(commands->start([&](const KeyTapEvent &event) { seen.push_back(event.type); }).ok());
    EXPECT_FALSE(commands->ownsName());
    EXPECT_TRUE(send("toggle").ok());
    EXPECT_EQ(holder.actions, QStringList{QStringLiteral("toggle")});
    other.unregisterService(name);
    EXPECT_TRUE(spinUntil([&] { return commands->ownsName(); }));
    EXPECT_TRUE(send("toggle").ok());
    EXPECT_EQ(seen, (std::vector<Type>{Type::triggerToggle, Type::triggerToggle}));
    other.unregisterObject(QLatin1String(SessionBusKeyCommands::objectPath));
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
}

// A binding's command runs unseen: when it finds no Sorvin the user is told on the desktop, not
// only on the compositor's standard error. A wrong action is the binding's author's to see.
TEST_F(KeyCommandsTest, ACommandThatFindsNoSorvinSaysSoOnTheDesktop)
{
    NotificationServer server(s_bus->sessionAddress());
    const Status missed = SessionBusKeyCommands::sendAndNotify(QStringLiteral("down"), std::nullopt, *client);
    ASSERT_FALSE(missed.ok());
    EXPECT_EQ(missed.error().description, QStringLiteral("Sorvin is not running."));
    EXPECT_EQ(server.summaries, QStringList{QStringLiteral("Sorvin is not running")});

    EXPECT_FALSE(SessionBusKeyCommands::sendAndNotify(QStringLiteral("press"), std::nullopt, *client).ok());
    ASSERT_TRUE(commands->start([&](const KeyTapEvent &event) { seen.push_back(event.type); }).ok());
    EXPECT_TRUE(SessionBusKeyCommands::sendAndNotify(QStringLiteral("toggle"), std::nullopt, *client).ok());
    EXPECT_EQ(server.summaries.size(), 1);
}

// A press whose release never comes ends at the bound like the desktop shortcut's hold, and the
// user is told why the recording stopped.
TEST_F(KeyCommandsTest, APressWithoutItsReleaseEndsAtTheBoundAndSaysSo)
{
    NotificationServer server(s_bus->sessionAddress());
    ASSERT_TRUE(commands->start([&](const KeyTapEvent &event) { seen.push_back(event.type); }).ok());
    EXPECT_TRUE(send("down").ok());
    clock.advance(KeyCommandOrder::longestHold);
    EXPECT_EQ(seen, (std::vector<Type>{Type::triggerDown, Type::triggerUp}));
    EXPECT_TRUE(spinUntil([&] { return !server.summaries.isEmpty(); }));
    EXPECT_EQ(server.summaries, QStringList{QStringLiteral("Sorvin let go of the dictation key")});
}

// Whatever holds the name, the key goes only to a program of the user's own: a name owner of
// another user (one on a bus that lets other users in) never gets the command.
TEST(KeyCommandsOwner, ANameOwnerOfAnotherUserGetsNoCommand)
{
    if (::getuid() != 0)
        SORVIN_MISSING_PREREQUISITE() << "a process of another user takes root to start";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const QString socket = dir.filePath(QStringLiteral("bus"));
    QFile config(dir.filePath(QStringLiteral("bus.conf")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("<busconfig><type>session</type><listen>unix:path=" + QFile::encodeName(socket) +
                 "</listen><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                 "</policy></busconfig>\n");
    config.close();
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                                                 QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(5000))
        SORVIN_MISSING_PREREQUISITE() << "dbus-daemon did not start";
    ASSERT_TRUE(daemon.waitForReadyRead(5000));
    const QString address = QStringLiteral("unix:path=") + socket;

    // A copy of this program where the other user can reach it, wherever the build lies.
    const QString copy = dir.filePath(QStringLiteral("holder"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/proc/self/exe"), copy));
    ::chmod(QFile::encodeName(copy).constData(), 0755);
    const QByteArray program = QFile::encodeName(copy);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::setenv("SORVIN_TEST_HOLD_NAME_ON", qPrintable(address), 1);
        char name[] = "holder";
        char *argv[] = {name, nullptr};
        ::execv(program.constData(), argv);
        ::_exit(127);
    }
    ::close(out[1]);
    pollfd ready{out[0], POLLIN, 0};
    char line[8] = {};
    const bool held = ::poll(&ready, 1, 10000) == 1 && ::read(out[0], line, sizeof line) > 0 && QByteArray(line).startsWith("held");
    ::close(out[0]);
    if (held) {
        QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("user-command"));
        EXPECT_NE(client.interface()->serviceUid(QLatin1String(SessionBusKeyCommands::busName)).value(), ::getuid());
        const Status sent = SessionBusKeyCommands::send(QStringLiteral("down"), std::nullopt, client);
        ASSERT_FALSE(sent.ok());
        EXPECT_TRUE(sent.error().description.contains(QStringLiteral("not this user's Sorvin"))) << qPrintable(sent.error().description);
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("user-command"));
    daemon.kill();
    daemon.waitForFinished();
    ASSERT_TRUE(held) << "the other user's program did not take the name";
}
