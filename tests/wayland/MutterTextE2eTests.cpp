// Text into a Wayland-native window on mutter through Sorvin's RemoteDesktop backend. On GNOME
// the portal's backend asks the user in a GNOME Shell dialog, then hands the session to mutter's
// own org.gnome.Mutter.RemoteDesktop; the rig has no shell to show that dialog, so the fake
// portal stands in for the user's "Allow" and hands the session to mutter the same way. What
// Sorvin does is all its own: the portal's requests, the harmless first key, the keys by the
// codes of the keymap mutter gives XWayland, the choice of the Wayland path over XTest.

#include "e2e/DesktopRig.h"
#include "platform/linux/portal/RemoteDesktopKeySynthesizer.h"
#include "platform/linux/session/WaylandSessionKeySynthesizer.h"
#include "platform/linux/x11/XTestKeySynthesizer.h"
#include "platform/linux/session/XwaylandFocus.h"
#include "support/FakeRemoteDesktopPortal.h"
#include "support/Prerequisite.h"
#include "support/VirtualClock.h"
#include "wayland/MutterRemoteDesktop.h"
#include "wayland/WaylandDesktop.h"

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

using Compositor = WaylandDesktop::Compositor;

class TextOnMutter : public ::testing::Test {
protected:
    void SetUp() override
    {
        desktop = WaylandDesktop::start(Compositor::mutter, &why);
        if (!desktop)
            SORVIN_MISSING_PREREQUISITE() << why.toStdString();
        desktop->enter();
        // The X11 client first: mutter gives the newest window the focus.
        ASSERT_TRUE(x11Client.start(&why, {}, desktop->environment(QStringLiteral("xcb")))) << why.toStdString();
        ASSERT_TRUE(editor.start(&why, {QStringLiteral("--top-level")}, desktop->environment(QStringLiteral("wayland"))))
            << why.toStdString();
        // mutter gives the new window the focus a moment after it is up; the editor's field
        // takes it inside the window.
        ASSERT_TRUE(waitFor([&] { return editor.focus("editor"); }, 10000));
        ASSERT_TRUE(waitFor([&] { return !xwaylandWindowHasFocus(); }, 10000)) << "the X11 client kept the focus";
        const QString bus = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        portal = std::make_unique<FakeRemoteDesktopPortal>(bus, QStringLiteral("gnome-portal"));
        ASSERT_TRUE(portal->isServing());
        mutter = std::make_unique<MutterRemoteDesktop>(bus, [this] { portal->closeSession(); });
        portal->compositor = mutter.get();
        keys = std::make_unique<WaylandSessionKeySynthesizer>(
            xtest, std::make_unique<RemoteDesktopKeySynthesizer>(QDBusConnection::connectToBus(bus, QStringLiteral("sorvin"))),
            &xwaylandWindowHasFocus);
    }
    void TearDown() override
    {
        keys.reset();
        if (portal)
            portal->compositor = nullptr;
        mutter.reset();
        portal.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("sorvin"));
    }

    Status prepare()
    {
        std::optional<Status> status;
        auto task = spawn([&]() -> Task<void> { status = co_await keys->prepare(); });
        for (int step = 0; step < 200 && !status; ++step) {
            if (!waitFor([&] { return status.has_value(); }, 50))
                clock.advanceSeconds(0.05);  // the new device's settling pause
        }
        return status.value_or(Status(Error::make(QStringLiteral("prepare never answered"))));
    }

    // Each character on the key that types it in the current layout, capitals with Shift.
    bool type(const QString &text)
    {
        const std::optional<KeyboardLayout> layout = keys->currentLayout();
        if (!layout)
            return false;
        for (const QChar c : text) {
            const std::optional<KeyCode> key = keys->keyCodeTyping(*layout, c.toLower().unicode());
            if (!key || !keys->postKeyChord(*key, c.isUpper() ? KeyModifiers(KeyModifier::shift) : 0).ok())
                return false;
        }
        return true;
    }

    QString why;
    VirtualClock clock;
    std::unique_ptr<WaylandDesktop> desktop;
    TargetEditor x11Client;  // an X11 client owning the clipboard, as Sorvin does on GNOME
    TargetEditor editor;
    std::unique_ptr<FakeRemoteDesktopPortal> portal;
    std::unique_ptr<MutterRemoteDesktop> mutter;
    XTestKeySynthesizer xtest;
    std::unique_ptr<KeySynthesizer> keys;
};

}  // namespace

// One consent and one mutter session; the very first typed key arrives (the harmless Shift
// went first); the paste chord brings in what an X11 client put on the clipboard, as Sorvin's
// own clipboard reaches Wayland windows on GNOME through mutter's bridge.
TEST_F(TextOnMutter, KeysAndThePasteChordReachAWaylandWindow)
{
    const Status ready = prepare();
    ASSERT_TRUE(ready.ok()) << ready.error().description.toStdString() << " / " << mutter->lastError().toStdString();
    ASSERT_TRUE(mutter->isOpen());
    EXPECT_EQ(portal->consentsAsked, 1);
    ASSERT_FALSE(xwaylandWindowHasFocus()) << "the Wayland editor has the focus";

    ASSERT_TRUE(type(QStringLiteral("Sorvin ")));
    EXPECT_TRUE(waitFor([&] { return editor.text() == QStringLiteral("Sorvin "); })) << editor.text().toStdString();

    ASSERT_TRUE(x11Client.ownClipboardWithText(QStringLiteral("Go forward ten meters.")));
    ASSERT_TRUE(waitFor(
        [&] {
            const auto seen = editor.readClipboard();
            return seen && seen->count(QStringLiteral("text/plain")) &&
                   seen->at(QStringLiteral("text/plain")) == QByteArrayLiteral("Go forward ten meters.");
        },
        10000))
        << "mutter never bridged the X11 clipboard to the Wayland editor";

    EXPECT_EQ(prepare().ok(), true) << "the session is kept for the run";
    const std::optional<KeyboardLayout> layout = keys->currentLayout();
    ASSERT_TRUE(layout);
    const std::optional<KeyCode> v = keys->keyCodeTyping(*layout, U'v');
    ASSERT_TRUE(v);
    ASSERT_TRUE(keys->postKeyChord(*v, KeyModifiers(KeyModifier::control)).ok());
    EXPECT_TRUE(waitFor([&] { return editor.text() == QStringLiteral("Sorvin Go forward ten meters."); }))
        << editor.text().toStdString();
    EXPECT_EQ(portal->sessionsCreated, 1);
    EXPECT_EQ(portal->consentsAsked, 1);
}

}  // namespace sorvin::test
