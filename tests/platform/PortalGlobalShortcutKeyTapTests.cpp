#include "platform/linux/portal/PortalClient.h"
#include "platform/linux/portal/PortalGlobalShortcutKeyTap.h"

#include "support/DbusAtspiSession.h"
#include "support/FakeGlobalShortcutsPortal.h"
#include "support/Prerequisite.h"
#include "support/VirtualClock.h"

#include <QDBusObjectPath>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace sorvin;
using namespace sorvin::test;
using Type = KeyTapEvent::Type;
using Answer = FakeGlobalShortcutsPortal::Answer;

namespace {

std::unique_ptr<DbusAtspiSession> g_bus;
QString g_whyNoBus;

class PortalKeyTapTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_bus = DbusAtspiSession::start(&g_whyNoBus, 10000, DbusAtspiSession::Accessibility::off); }
    static void TearDownTestSuite() { g_bus.reset(); }

    void SetUp() override
    {
        if (!g_bus)
            SORVIN_MISSING_PREREQUISITE() << qPrintable(g_whyNoBus);
        static int n = 0;
        ++n;
        for (QString *name : {&m_portalName, &m_clientName, &m_otherName})
            *name = QStringLiteral("%1-%2").arg(name == &m_portalName ? "portal" : name == &m_clientName ? "client" : "other").arg(n);
        portal = std::make_unique<FakeGlobalShortcutsPortal>(QDBusConnection::connectToBus(g_bus->sessionAddress(), m_portalName));
        other = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(g_bus->sessionAddress(), m_otherName));
        tap = std::make_unique<PortalGlobalShortcutKeyTap>(QDBusConnection::connectToBus(g_bus->sessionAddress(), m_clientName), clock,
                                                           [this] { return preferred; });
    }

    void TearDown() override
    {
        tap.reset();
        portal.reset();
        other.reset();
        for (const QString &name : {m_portalName, m_clientName, m_otherName})
            QDBusConnection::disconnectFromBus(name);
    }

    Status start()
    {
        return tap->start([this](const KeyTapEvent &event) { seen.push_back(event.type); });
    }

    // Starts the tap and waits until the desktop has bound its shortcut.
    void startBound()
    {
        ASSERT_TRUE(start().ok());
        ASSERT_TRUE(spinUntil([&] { return !tap->desktopTrigger().isEmpty(); }));
    }

    // Waits until the tap has seen everything the portal sent so far: a Deactivated of another
    // shortcut, sent last, is handled after them all.
    void settle(size_t events)
    {
        ASSERT_TRUE(spinUntil([&] { return seen.size() >= events; }));
    }

    std::optional<KeyCombination> preferred = KeyCombination{Qt::Key_D, Qt::ControlModifier | Qt::AltModifier};
    VirtualClock clock;
    std::unique_ptr<FakeGlobalShortcutsPortal> portal;
    std::unique_ptr<QDBusConnection> other;
    std::unique_ptr<PortalGlobalShortcutKeyTap> tap;
    std::vector<Type> seen;

private:
    QString m_portalName, m_clientName, m_otherName;
};

}  // namespace

TEST_F(PortalKeyTapTest, AsksForOneHoldShortcutInTheSessionAndTheBindingAndShowsTheBoundTrigger)
{
    startBound();
    EXPECT_TRUE(tap->isRunning());
    EXPECT_EQ(tap->desktopTrigger(), QStringLiteral("Ctrl+Alt+D"));
    for (const auto *asked : {&portal->createShortcuts, &portal->boundShortcuts}) {
        ASSERT_EQ(asked->size(), 1u);
        EXPECT_EQ(asked->front().first, QStringLiteral("dictation"));
        EXPECT_EQ(asked->front().second.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("CTRL+ALT+d"));
        EXPECT_FALSE(asked->front().second.value(QStringLiteral("description")).toString().isEmpty());
    }
    ASSERT_EQ(portal->bindSessions.size(), 1u);
    EXPECT_EQ(portal->bindSessions.front(), portal->session);

    tap->stop();
    EXPECT_TRUE(spinUntil([&] { return portal->closedByClient == 1; }));
    EXPECT_FALSE(tap->isRunning());
}

TEST_F(PortalKeyTapTest, WithoutAFallbackCombinationTheDesktopChoosesTheTrigger)
{
    preferred.reset();
    startBound();
    ASSERT_EQ(portal->boundShortcuts.size(), 1u);
    EXPECT_FALSE(portal->boundShortcuts.front().second.contains(QStringLiteral("preferred_trigger")));
}

TEST_F(PortalKeyTapTest, AHoldIsOnePressAndOneReleaseWhateverTheDesktopSends)
{
    startBound();
    // KDE repeats Activated while the keys are held.
    for (int i = 0; i < 5; ++i)
        portal->activate();
    portal->deactivate();
    settle(2);
    EXPECT_EQ(seen, (std::vector<Type>{Type::triggerDown, Type::triggerUp}));

    // A Deactivated that never came: the next press ends the hold first, and a hold nobody ends
    // runs out.
    seen.clear();
    portal->activate();
    settle(1);
    clock.advanceSeconds(3);
    portal->activate();
    settle(3);
    clock.advanceSeconds(ShortcutHoldTracker::longestHold + 1);
    EXPECT_EQ(seen, (std::vector<Type>{Type::triggerDown, Type::triggerUp, Type::triggerDown, Type::triggerUp}));
}

TEST_F(PortalKeyTapTest, HearsOnlyItsOwnShortcutFromThePortalItself)
{
    portal->holdResponses = true;
    ASSERT_TRUE(start().ok());
    ASSERT_TRUE(spinUntil([&] { return portal->requestPaths.size() == 1; }));
    // Another program answers our request first, naming a session of its own.
    QDBusMessage forged = QDBusMessage::createSignal(portal->requestPaths.front(), QStringLiteral("org.freedesktop.portal.Request"),
                                                     QStringLiteral("Response"));
    forged << 0u << QVariantMap{{QStringLiteral("session_handle"), QStringLiteral("/forged/session")}};
    other->send(forged);
    portal->holdResponses = false;
    portal->respond();
    ASSERT_TRUE(spinUntil([&] { return !tap->desktopTrigger().isEmpty(); }));
    EXPECT_EQ(portal->bindSessions, (std::vector<QString>{portal->session}));

    // Presses of another shortcut, and a press sent by another program, are not ours.
    portal->activate(QStringLiteral("other"));
    QDBusMessage impostor = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("Activated"));
    impostor << QVariant::fromValue(QDBusObjectPath(portal->session)) << QStringLiteral("dictation") << qulonglong(0) << QVariantMap();
    other->send(impostor);
    portal->activate();
    settle(1);
    portal->deactivate(QStringLiteral("other"));
    portal->deactivate();
    settle(2);
    EXPECT_EQ(seen, (std::vector<Type>{Type::triggerDown, Type::triggerUp}));
}

TEST_F(PortalKeyTapTest, ARefusedShortcutStopsTheTapAndIsNotAskedForAgain)
{
    struct Case {
        const char *name;
        Answer create;
        Answer bind;
    };
    for (const Case &c : std::vector<Case>{{"session refused", Answer::ended, Answer::granted},
                                           {"the user said no in the dialog", Answer::granted, Answer::cancelled},
                                           {"binding ended", Answer::granted, Answer::ended}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        portal->createAnswer = c.create;
        portal->bindAnswer = c.bind;
        ASSERT_TRUE(start().ok());
        ASSERT_TRUE(spinUntil([&] { return !tap->isRunning(); }));
        const size_t asked = portal->createOptions.size();
        const Status again = start();
        ASSERT_FALSE(again.ok());
        EXPECT_FALSE(again.error().description.isEmpty());
        EXPECT_EQ(portal->createOptions.size(), asked);
    }
}

TEST_F(PortalKeyTapTest, AClosedSessionReleasesTheKeyAndTheNextStartOpensANewOne)
{
    startBound();
    portal->activate();
    settle(1);
    portal->closeSession();
    settle(2);
    EXPECT_EQ(seen, (std::vector<Type>{Type::triggerDown, Type::triggerUp}));
    EXPECT_FALSE(tap->isRunning());

    ASSERT_TRUE(start().ok());
    EXPECT_TRUE(spinUntil([&] { return portal->bindSessions.size() == 2 && tap->isRunning() && !portal->session.isEmpty(); }));
}

TEST_F(PortalKeyTapTest, EveryStartOpensItsSessionUnderTheSameRecognisableToken)
{
    // KDE files the shortcut under the session's token: a token of its own at each start would
    // leave the user's assignment with the last run and pile up one entry per start.
    startBound();
    tap->stop();
    ASSERT_TRUE(spinUntil([&] { return portal->closedByClient == 1; }));
    startBound();  // started again in the same run
    // Sorvin started again: another connection, another tap.
    tap.reset();
    const QString restarted = QStringLiteral("restarted-client");
    tap = std::make_unique<PortalGlobalShortcutKeyTap>(QDBusConnection::connectToBus(g_bus->sessionAddress(), restarted), clock,
                                                       [this] { return preferred; });
    startBound();
    ASSERT_EQ(portal->createOptions.size(), 3u);
    std::vector<QString> tokens, requestTokens;
    for (const QVariantMap &options : portal->createOptions) {
        tokens.push_back(options.value(QStringLiteral("session_handle_token")).toString());
        requestTokens.push_back(options.value(QStringLiteral("handle_token")).toString());
    }
    EXPECT_EQ(tokens, (std::vector<QString>(3, QStringLiteral("Sorvin"))));
    // The requests' own tokens stay distinct: an answer is only ever for the request asked.
    EXPECT_NE(requestTokens[0], requestTokens[1]);
    tap.reset();
    QDBusConnection::disconnectFromBus(restarted);
}

TEST_F(PortalKeyTapTest, ABackendThatGoesAwayStopsTheKeyAtOnceAndItsReturnBringsItBack)
{
    int changes = 0;
    tap->setChangeHandler([&] { ++changes; });
    startBound();
    // Until the tap knows which backend serves its shortcuts; the press, sent after the answer,
    // is seen after it.
    ASSERT_TRUE(spinUntil([&] { return portal->introspected > 0; }));
    portal->activate();
    settle(1);

    // The portal service stays; the desktop's backend behind it ends.
    portal->endBackend();
    ASSERT_TRUE(spinUntil([&] { return changes == 1; }));
    EXPECT_FALSE(tap->isRunning());
    EXPECT_EQ(seen, (std::vector<Type>{Type::triggerDown, Type::triggerUp})) << "the held key let go";
    const size_t asked = portal->createOptions.size();
    const Status whileGone = start();
    ASSERT_FALSE(whileGone.ok());
    EXPECT_NE(whileGone.error().description.indexOf(QStringLiteral("went away")), -1) << qPrintable(whileGone.error().description);
    EXPECT_EQ(portal->createOptions.size(), asked) << "not asked while it is away";

    portal->startBackend();
    ASSERT_TRUE(spinUntil([&] { return changes == 2; }));
    ASSERT_TRUE(start().ok());
    EXPECT_TRUE(spinUntil([&] { return tap->isRunning() && portal->bindSessions.size() == 2; }));

    // Another program's name coming and going is none of the tap's business.
    const QString unrelated = QStringLiteral("org.freedesktop.impl.portal.desktop.other");
    other->registerService(unrelated);
    other->unregisterService(unrelated);
    portal->activate();  // seen after what the bus said of the name
    settle(3);
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(tap->isRunning());
}

TEST_F(PortalKeyTapTest, ARefusalIsToldAtOnce)
{
    int changes = 0;
    tap->setChangeHandler([&] { ++changes; });
    portal->bindAnswer = Answer::cancelled;
    ASSERT_TRUE(start().ok());
    EXPECT_TRUE(spinUntil([&] { return changes == 1; }));
    EXPECT_FALSE(tap->isRunning());
}

TEST_F(PortalKeyTapTest, ARequestLeftUnansweredOrNoLongerWantedIsTakenBackAndItsLateAnswerOpensNothing)
{
    struct Case {
        const char *name;
        bool stop;  // the tap is stopped while the desktop has not answered; else the time runs out
    };
    for (const Case c : {Case{"stopped before the answer", true}, Case{"no answer in time", false}}) {
        SCOPED_TRACE(c.name);
        portal->holdResponses = true;
        portal->requestPaths.clear();
        portal->closedRequests.clear();
        portal->bindSessions.clear();
        ASSERT_TRUE(start().ok());
        ASSERT_TRUE(spinUntil([&] { return portal->requestPaths.size() == 1; }));
        if (c.stop)
            tap->stop();
        else
            clock.advanceSeconds(PortalClient::kAnswerTimeoutSeconds + 1);
        EXPECT_FALSE(tap->isRunning());
        ASSERT_TRUE(spinUntil([&] { return !portal->closedRequests.empty(); }));
        EXPECT_EQ(portal->closedRequests, portal->requestPaths);

        // The desktop answers after all, then the next start asks again (nothing was refused):
        // by the time that one is bound, the late answer came and went, binding nothing.
        portal->respond();
        portal->holdResponses = false;
        EXPECT_TRUE(start().ok());
        ASSERT_TRUE(spinUntil([&] { return !tap->desktopTrigger().isEmpty(); }));
        EXPECT_EQ(portal->bindSessions.size(), 1u) << "the late answer bound a shortcut too";
        tap->stop();
    }
}
