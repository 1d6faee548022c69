// test-libs: sorvin_platform sorvin_platform_linux sorvin_test_support Qt6::DBus
#include "platform/linux/portal/RemoteDesktopKeySynthesizer.h"

#include "support/DbusAtspiSession.h"
#include "support/FakeRemoteDesktopPortal.h"
#include "support/LogCapture.h"
#include "support/Prerequisite.h"
#include "support/VirtualClock.h"
#include "support/XvfbSession.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace sorvin;
using namespace sorvin::test;

namespace {

// evdev codes of the US keymap Xvfb starts with.
constexpr int kShift = 42, kControl = 29, kV = 47;
constexpr KeyCode kXV = kV + 8;

// A private session bus with the fake portal on it, an X server for the keymap, and the
// synthesizer on a connection of its own.
class RemoteDesktopFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!XvfbSession::isInstalled())
            SORVIN_MISSING_PREREQUISITE() << "Xvfb is not installed";
        ASSERT_TRUE(m_x.start()) << m_x.errorText().toStdString();
        m_previousDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", m_x.display().toUtf8());
        QString whyNot;
        m_bus = DbusAtspiSession::start(&whyNot, 10000, DbusAtspiSession::Accessibility::off);
        if (!m_bus)
            SORVIN_MISSING_PREREQUISITE() << whyNot.toStdString();
        portal = std::make_unique<FakeRemoteDesktopPortal>(m_bus->sessionAddress(), QStringLiteral("fake-portal"));
        ASSERT_TRUE(portal->isServing());
        keys = std::make_unique<RemoteDesktopKeySynthesizer>(client());
    }
    void TearDown() override
    {
        keys.reset();
        portal.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("sorvin-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
        m_bus.reset();
        if (m_x.isRunning())
            qputenv("DISPLAY", m_previousDisplay);
    }

    QDBusConnection client() const { return QDBusConnection::connectToBus(m_bus->sessionAddress(), QStringLiteral("sorvin-client")); }
    QDBusConnection impostor() const { return QDBusConnection::connectToBus(m_bus->sessionAddress(), QStringLiteral("impostor")); }

    // Starts `prepare` and runs the bus and the virtual clock until it has answered.
    Status prepare()
    {
        std::optional<Status> status;
        auto handle = spawn([this, &status]() -> Task<void> { status = co_await keys->prepare(); });
        for (int step = 0; step < 200 && !status; ++step) {
            if (!spinUntil([&] { return status.has_value(); }, 50))
                clock.advanceSeconds(0.1);  // the device's settling pause
        }
        EXPECT_TRUE(status) << "prepare never answered";
        return status.value_or(Status(Error::make(QStringLiteral("no answer"))));
    }

    VirtualClock clock;
    std::unique_ptr<FakeRemoteDesktopPortal> portal;
    std::unique_ptr<RemoteDesktopKeySynthesizer> keys;

private:
    XvfbSession m_x;
    QByteArray m_previousDisplay;
    std::unique_ptr<DbusAtspiSession> m_bus;
};

}  // namespace

// The main road: one consent, one session for the run, a harmless key before the first chord,
// the chord by evdev codes of the keymap.
TEST_F(RemoteDesktopFixture, OpensOneSessionAndPressesTheChordByKeymapCodes)
{
    const Status first = prepare();
    ASSERT_TRUE(first.ok()) << first.error().description.toStdString();
    ASSERT_TRUE(spinUntil([&] { return portal->keys.size() >= 2; }));
    EXPECT_EQ(portal->keys, (std::vector<std::pair<int, unsigned>>{{kShift, 1}, {kShift, 0}}))
        << "a lone Shift wakes the new device";
    portal->keys.clear();

    ASSERT_TRUE(keys->postKeyChord(kXV, KeyModifiers(KeyModifier::control)));
    ASSERT_TRUE(spinUntil([&] { return portal->keys.size() >= 4; }));
    EXPECT_EQ(portal->keys, (std::vector<std::pair<int, unsigned>>{{kControl, 1}, {kV, 1}, {kV, 0}, {kControl, 0}}));

    EXPECT_TRUE(prepare().ok());
    EXPECT_EQ(portal->sessionsCreated, 1) << "the session is kept for the run";
    EXPECT_EQ(portal->consentsAsked, 1);
}

// xdg-desktop-portal handles each call on a thread of its own: keys sent at once reached KWin's
// window out of order, a V released before it was pressed and then held for good.
TEST_F(RemoteDesktopFixture, EachKeyWaitsForThePortalsAnswerToTheOneBefore)
{
    ASSERT_TRUE(prepare().ok());
    ASSERT_TRUE(spinUntil([&] { return portal->keys.size() >= 2; }));
    portal->keys.clear();
    portal->holdKeyReplies = true;
    ASSERT_TRUE(keys->postKeyChord(kXV, KeyModifiers(KeyModifier::control)));
    for (size_t sent = 1; sent <= 4; ++sent) {
        ASSERT_TRUE(spinUntil([&] { return portal->keys.size() >= sent; }));
        // A call on the same connection arrives after every key sent before it.
        QDBusPendingCall ping = client().asyncCall(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"),
            QStringLiteral("Ping")));
        ASSERT_TRUE(spinUntil([&] { return ping.isFinished(); }));
        EXPECT_EQ(portal->keys.size(), sent) << "a key went before the answer to the one before";
        portal->answerHeldKeys();
    }
    EXPECT_EQ(portal->keys, (std::vector<std::pair<int, unsigned>>{{kControl, 1}, {kV, 1}, {kV, 0}, {kControl, 0}}));
}

TEST_F(RemoteDesktopFixture, AnswerBeforeTheReplyIsNotMissed)
{
    portal->responseBeforeReply = true;
    const Status status = prepare();
    EXPECT_TRUE(status.ok()) << status.error().description.toStdString();
}

// Every way of not getting a keyboard is a failure with its reason, never a chord that goes
// nowhere; only a refusal is remembered, so the user is not asked at every dictation.
TEST_F(RemoteDesktopFixture, NoKeyboardIsAFailureWithItsReason)
{
    struct Case {
        const char *name;
        FakeRemoteDesktopPortal::Consent consent;
        unsigned devices;
        const char *reason;
        int consentsAfterRetry;
    };
    using Consent = FakeRemoteDesktopPortal::Consent;
    const Case cases[] = {
        {"refused", Consent::refuse, 1, "The desktop refused Sorvin's keyboard access.", 1},
        {"dialog closed", Consent::endRequest, 1, "The desktop ended the request for keyboard access.", 2},
        {"pointer only", Consent::grant, 2, "The desktop gave Sorvin no keyboard.", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keys = std::make_unique<RemoteDesktopKeySynthesizer>(client());
        portal->consentsAsked = 0;
        portal->consent = c.consent;
        portal->devicesGranted = c.devices;
        const Status status = prepare();
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().description, QString::fromUtf8(c.reason));
        EXPECT_FALSE(keys->isOpen());
        EXPECT_FALSE(keys->postKeyChord(kXV, KeyModifiers(KeyModifier::control)));
        EXPECT_FALSE(prepare().ok());
        EXPECT_EQ(portal->consentsAsked, c.consentsAfterRetry);
    }
}

TEST_F(RemoteDesktopFixture, ASessionTheDesktopClosesIsOpenedAgainAtTheNextPaste)
{
    ASSERT_TRUE(prepare().ok());
    portal->closeSession();
    ASSERT_TRUE(spinUntil([&] { return !keys->isOpen(); }));
    EXPECT_FALSE(keys->postKeyChord(kXV, KeyModifiers(KeyModifier::control)));
    EXPECT_TRUE(prepare().ok());
    EXPECT_EQ(portal->sessionsCreated, 2);
}

// Only the portal answers for the portal: an answer from another connection on our request path
// opens nothing, and a portal that never answers ends in a failure, not a wait for good.
TEST_F(RemoteDesktopFixture, TakesAnswersOnlyFromThePortalAndGivesUpOnSilence)
{
    portal->consent = FakeRemoteDesktopPortal::Consent::silent;
    std::optional<Status> status;
    auto handle = spawn([this, &status]() -> Task<void> { status = co_await keys->prepare(); });
    ASSERT_TRUE(spinUntil([&] { return portal->consentsAsked == 1; }));

    QDBusMessage forged = QDBusMessage::createSignal(portal->lastRequestPath, QStringLiteral("org.freedesktop.portal.Request"),
                                                     QStringLiteral("Response"));
    forged.setArguments({0u, QVariantMap{{QStringLiteral("devices"), QVariant::fromValue(1u)}}});
    ASSERT_TRUE(impostor().send(forged));
    spinUntil([&] { return status.has_value(); }, 300);
    EXPECT_FALSE(status) << "a forged answer was taken";

    clock.advanceSeconds(RemoteDesktopKeySynthesizer::kAnswerTimeoutSeconds + 1);
    ASSERT_TRUE(spinUntil([&] { return status.has_value(); }));
    ASSERT_FALSE(status->ok());
    EXPECT_EQ(status->error().description, QStringLiteral("The desktop did not answer the request for keyboard access."));
    EXPECT_FALSE(keys->isOpen());
    // Given up on, the request is taken back (the desktop closes its dialog) and the session it
    // was for is closed: a consent given late opens nothing left unused.
    ASSERT_TRUE(spinUntil([&] { return !portal->closedRequests.empty() && !portal->closedSessions.empty(); }));
    EXPECT_EQ(portal->closedRequests, std::vector<QString>{portal->lastRequestPath});
    EXPECT_EQ(portal->closedSessions.size(), 1u);
    EXPECT_TRUE(portal->closedSessions.front().endsWith(QStringLiteral("/sorvin_session1")));

    // The next dictation asks again, and is not taken for refused.
    portal->consent = FakeRemoteDesktopPortal::Consent::grant;
    EXPECT_TRUE(prepare().ok());
    EXPECT_EQ(portal->consentsAsked, 2);
    EXPECT_TRUE(keys->isOpen());
}

// The desktop's consent outlives the run: the token it hands out is kept in a file only the user
// may read, offered at the next run's start (no dialog then) and replaced by the one that start
// gives; a refusal spends it, and what is no token is never offered. No token is ever logged.
TEST_F(RemoteDesktopFixture, TheDesktopsConsentIsKeptForTheNextRunInAPrivateFile)
{
    LogCapture logs;
    QTemporaryDir home;
    const QString tokenFile = home.filePath(QStringLiteral("state/sorvin/remote-desktop-token"));
    // What the pill is told of the desktop's dialog.
    std::vector<bool> asking;
    const auto newRun = [&] {
        keys = std::make_unique<RemoteDesktopKeySynthesizer>(client(), QString::fromLatin1(RemoteDesktopKeySynthesizer::kPortalService),
                                                             tokenFile);
        keys->onConsentAsked = [&](bool now) { asking.push_back(now); };
    };
    const auto stored = [&] {
        QFile file(tokenFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
    };
    newRun();
    ASSERT_TRUE(prepare().ok());
    EXPECT_EQ(portal->lastSelected.value(QStringLiteral("persist_mode")).toUInt(), 2u) << "kept until the user revokes it";
    EXPECT_FALSE(portal->lastSelected.contains(QStringLiteral("restore_token")));
    EXPECT_EQ(asking, (std::vector<bool>{true, false})) << "the dialog is up while Start is out";
    asking.clear();
    ASSERT_FALSE(portal->issuedToken.isEmpty());
    EXPECT_EQ(stored(), portal->issuedToken);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFileInfo(tokenFile).permissions() & others, QFile::Permissions());
    EXPECT_EQ(QFileInfo(QFileInfo(tokenFile).absolutePath()).permissions() & others, QFile::Permissions());

    const QString first = portal->issuedToken;
    newRun();
    ASSERT_TRUE(prepare().ok());
    EXPECT_EQ(portal->lastSelected.value(QStringLiteral("restore_token")).toString(), first);
    EXPECT_EQ(portal->consentsAsked, 1) << "asked again although the desktop kept the consent";
    EXPECT_EQ(portal->consentsRestored, 1);
    EXPECT_TRUE(asking.empty()) << "no dialog where the desktop takes back a kept consent";
    EXPECT_NE(stored(), first) << "a token is good for one start";
    EXPECT_EQ(stored(), portal->issuedToken);

    portal->consent = FakeRemoteDesktopPortal::Consent::refuse;
    newRun();
    EXPECT_FALSE(prepare().ok());
    EXPECT_FALSE(QFile::exists(tokenFile)) << "a refused token stays spent";

    portal->consent = FakeRemoteDesktopPortal::Consent::grant;
    for (const QByteArray &damaged : {QByteArray("two words"), QByteArray(600, 'x'), QByteArray("tok\x01" "en")}) {
        SCOPED_TRACE(damaged.left(20).toStdString());
        QFile file(tokenFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        newRun();
        ASSERT_TRUE(prepare().ok());
        EXPECT_FALSE(portal->lastSelected.contains(QStringLiteral("restore_token")));
    }

    // A token the portal will not take any more is dropped, not offered at every start.
    QFile forgotten(tokenFile);
    ASSERT_TRUE(forgotten.open(QIODevice::WriteOnly | QIODevice::Truncate));
    forgotten.write("token-from-another-life");
    forgotten.close();
    portal->rejectsOtherTokens = true;
    newRun();
    EXPECT_FALSE(prepare().ok());
    EXPECT_NE(stored(), QStringLiteral("token-from-another-life"));
    newRun();
    EXPECT_TRUE(prepare().ok());

    for (const QString &line : logs.messages())
        EXPECT_FALSE(line.contains(QStringLiteral("token-"))) << line.toStdString();
}

TEST_F(RemoteDesktopFixture, ABusWithoutThePortalSaysSo)
{
    portal.reset();
    const Status status = prepare();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().description, QStringLiteral("The desktop offers no RemoteDesktop portal."));
}
