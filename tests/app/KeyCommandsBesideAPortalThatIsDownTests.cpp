// test-libs: sorvin_app sorvin_all sorvin_platform_linux Qt6::DBus
// The dictation key on a desktop whose GlobalShortcuts portal refused (or is not there), while a
// compositor binding's `sorvin --dictation-key` commands keep dictating: the 2 s retries and the
// 30 s health checks of the key never end a dictation the commands began, and a refusal is never
// asked again.
#include "app/BackendFacts.h"
#include "platform/CombinedKeyTap.h"
#include "platform/linux/portal/PortalGlobalShortcutKeyTap.h"
#include "support/AppDoubles.h"
#include "support/DbusAtspiSession.h"
#include "support/FakeGlobalShortcutsPortal.h"
#include "support/FakeKeyCodeMap.h"
#include "support/Prerequisite.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;
using Answer = FakeGlobalShortcutsPortal::Answer;
using Phase = DictationController::Phase;
using Type = KeyTapEvent::Type;

namespace {

// One bus serves the whole suite. It stays null when it could not be started, and g_whyNoBus then
// holds the reason that SetUp reports.
std::unique_ptr<DbusAtspiSession> g_bus;
QString g_whyNoBus;

// The application over the doubles, its key heard through the real portal tap talking to the
// test's portal and through the key commands (a double: the bus side has tests of its own).
struct AppOnSway : WithVirtualClock, AppDoubles {
    struct Portal {
        std::optional<Answer> create, bind;  // none: no portal runs on the bus
    };

    // The number keeps the connection names of one case apart from the next: case 1 uses portal-1
    // and sorvin-1, case 2 portal-2 and sorvin-2. QtDBus hands back an existing connection when a
    // name is used again, so a repeated name would tie two cases together. The portal and the tap
    // get a connection each, so that they talk over the bus as two programs would.
    explicit AppOnSway(Portal way, int n)
        : m_names{QStringLiteral("portal-%1").arg(n), QStringLiteral("sorvin-%1").arg(n)}
    {
        recognizer.supported = recognizer.installed = {QStringLiteral("en-US")};
        defaults.set(QStringLiteral("dictationLanguages"), QStringList{QStringLiteral("en")});
        defaults.set(QStringLiteral("hasCompletedOnboarding"), true);
        AudioInputSource mic;
        mic.uid = QStringLiteral("mic");
        mic.name = QStringLiteral("Microphone");
        mic.inputChannels = 1;
        audioInput.devices = {mic};
        audioInput.defaultDevice = mic;
        audioInput.formats[QString()] = AudioFormat{48000.0, 1};
        if (way.create) {
            portal = std::make_unique<FakeGlobalShortcutsPortal>(QDBusConnection::connectToBus(g_bus->sessionAddress(), m_names[0]));
            portal->createAnswer = *way.create;
            // A case that ends at the session gives no bind answer. The default of granted keeps
            // such a case about the create answer alone.
            portal->bindAnswer = way.bind.value_or(Answer::granted);
        }
        portalTap = std::make_unique<PortalGlobalShortcutKeyTap>(QDBusConnection::connectToBus(g_bus->sessionAddress(), m_names[1]), clock,
                                                                 [] { return KeyCombination{Qt::Key_D, Qt::ControlModifier | Qt::AltModifier}; });
        // The combined tap is given both taps by reference, so the portal tap has to exist before
        // it and must be destroyed after it.
        keyTap = std::make_unique<CombinedKeyTap>(*portalTap, commands);
        AppPlatform launched = platform({keyState, *keyTap, shortcut, keyCodes});
        launched.backends = {.keyGuideWay = KeyGuide::Way::desktopShortcut, .desktop = QStringLiteral("sway"), .keyThroughPortal = true};
        delegate = std::make_unique<AppDelegate>(std::move(launched));
        delegate->applicationDidFinishLaunching();
        clock.runUntilIdle();
    }
    // Teardown goes from the user of each object to the object used: the delegate first, then
    // whatever its end left on the clock, then the combined tap, the portal tap and the portal.
    // The bus connections are dropped by name last, when the objects made with them are gone.
    ~AppOnSway()
    {
        delegate.reset();
        clock.runUntilIdle();
        keyTap.reset();
        portalTap.reset();
        portal.reset();
        for (const QString &name : m_names)
            QDBusConnection::disconnectFromBus(name);
    }

    // The event carries the virtual clock's own time in seconds, so the length of a hold agrees
    // with the time the test advances. Running until idle lets the caller check the phase as soon
    // as this returns.
    void command(Type type)
    {
        commands.trigger(type, toSeconds(clock.now().time_since_epoch()));
        clock.runUntilIdle();
    }
    DictationController &controller() { return delegate->controller(); }
    // The session of the latest dictation. One must have begun, since back() of an empty list is
    // undefined.
    FakeRecognitionSession &session() { return *recognizer.sessions.back(); }

    FakeKeyState keyState;
    ScriptedKeyTap commands;
    FakeGlobalShortcut shortcut;
    FakeKeyCodeMap keyCodes;
    std::unique_ptr<FakeGlobalShortcutsPortal> portal;
    std::unique_ptr<PortalGlobalShortcutKeyTap> portalTap;
    std::unique_ptr<CombinedKeyTap> keyTap;
    std::unique_ptr<AppDelegate> delegate;

private:
    QString m_names[2];
};

class KeyCommandsBesideAPortalThatIsDown : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_bus = DbusAtspiSession::start(&g_whyNoBus, 10000, DbusAtspiSession::Accessibility::off); }
    static void TearDownTestSuite() { g_bus.reset(); }
    void SetUp() override
    {
        // The test body dereferences g_bus without checking it, so a bus that did not start is
        // caught here.
        if (!g_bus)
            SORVIN_MISSING_PREREQUISITE() << qPrintable(g_whyNoBus);
    }
};

}  // namespace

TEST_F(KeyCommandsBesideAPortalThatIsDown, RetriesAndHealthChecksNeverEndADictationTheCommandsBegan)
{
    struct Case {
        const char *name;
        AppOnSway::Portal portal;
        bool refused;
    };
    const Case cases[] = {
        {"the user said no in the desktop's dialog", {Answer::granted, Answer::cancelled}, true},
        {"the desktop opened no session (KDE's backend on sway)", {Answer::ended, std::nullopt}, true},
        {"no portal on the bus", {}, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppOnSway app(c.portal, ++n);
        // The answer travels over a real bus, so this waits in real time and not on the virtual
        // clock. The counts below are taken only once the tap has stopped; requests of the launch
        // itself would otherwise look like a refusal asked again.
        if (app.portal) {
            ASSERT_TRUE(spinUntil([&] { return !app.portalTap->isRunning(); }));
        }
        const size_t sessionsAsked = app.portal ? app.portal->createOptions.size() : 0;
        const size_t bindingsAsked = app.portal ? app.portal->bindSessions.size() : 0;

        // Both ways run against the same application. Hands-free begins and ends with the same
        // toggle, while push-to-talk needs a down and an up.
        for (const bool handsFree : {false, true}) {
            SCOPED_TRACE(handsFree ? "hands-free" : "push-to-talk");
            app.command(handsFree ? Type::triggerToggle : Type::triggerDown);
            ASSERT_EQ(app.controller().phase.get(), Phase::recording(handsFree));
            // Past many retry ticks and two health checks, the way down found dead and retried.
            for (int tick = 0; tick < 32; ++tick) {
                app.clock.advanceSeconds(2.0);
                // Advancing the virtual clock fires only its own timers. Bus replies arrive
                // through Qt's event loop, which has to turn after each tick for a retry's outcome
                // to reach the application.
                QCoreApplication::processEvents();
                ASSERT_EQ(app.controller().phase.get(), Phase::recording(handsFree)) << "cut at " << 2 * (tick + 1) << " s";
            }
            // Zero in the second round as well shows that each dictation has its own session: a
            // reused one would still carry the finalize call of the first round.
            EXPECT_EQ(app.session().cancelCalls, 0);
            EXPECT_EQ(app.session().finalizeCalls, 0);

            app.command(handsFree ? Type::triggerToggle : Type::triggerUp);
            EXPECT_NE(app.controller().phase.get(), Phase::recording(handsFree));
            EXPECT_EQ(app.session().finalizeCalls, 1) << "ended by the command, as a dictation, not cancelled";
            EXPECT_EQ(app.session().cancelCalls, 0);
            // The application has to be idle again before the next round, whose first command
            // would otherwise meet a dictation that is still finishing.
            app.clock.advanceSeconds(5);
            ASSERT_EQ(app.controller().phase.get(), Phase::idle());
        }

        // Retrying stays on even after a refusal, so the equal counts below show that the retries
        // go on without asking the portal for another session or binding.
        EXPECT_TRUE(app.delegate->isRetrying());
        EXPECT_TRUE(app.controller().accessibilityNotice.get().has_value()) << "the way down is still told";
        if (c.refused) {
            EXPECT_EQ(app.portal->createOptions.size(), sessionsAsked) << "a refusal is not asked again";
            EXPECT_EQ(app.portal->bindSessions.size(), bindingsAsked);
        }
    }
}
