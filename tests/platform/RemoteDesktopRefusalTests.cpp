// test-libs: sorvin_all sorvin_platform_linux sorvin_test_support Qt6::DBus
// A desktop that refuses Sorvin the keyboard, through the whole dictation: the controller, the
// inserter, the Wayland session's keys and the real RemoteDesktop backend over a private bus to
// a portal that says no. The text must end on the clipboard with the copy fallback's notice.
#include "pipeline/PasteboardSnapshot.h"
#include "platform/linux/portal/RemoteDesktopKeySynthesizer.h"
#include "platform/linux/session/WaylandSessionKeySynthesizer.h"
#include "shell/FlowPillView.h"
#include "stores/DictationRecord.h"
#include "support/DbusAtspiSession.h"
#include "support/DictationRig.h"
#include "support/FakeRemoteDesktopPortal.h"
#include "support/Prerequisite.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace sorvin;
using namespace sorvin::test;

namespace {

const QString kPillText = QStringLiteral("Couldn't paste here — copied: press Ctrl+V");

QStringList pillTexts(DictationController &controller)
{
    QStringList texts;
    for (const PillItem &item : FlowPillView::layoutFor(controller.pill().model()).items) {
        if (item.kind == PillItem::Kind::text)
            texts << item.text;
    }
    return texts;
}

}  // namespace

TEST(RefusedKeyboard, ADictationTheDesktopMayNotTypeEndsOnTheClipboardWithTheNotice)
{
    QString whyNot;
    auto bus = DbusAtspiSession::start(&whyNot, 10000, DbusAtspiSession::Accessibility::off);
    if (!bus)
        SORVIN_MISSING_PREREQUISITE() << whyNot.toStdString();
    FakeRemoteDesktopPortal portal(bus->sessionAddress(), QStringLiteral("fake-portal"));
    ASSERT_TRUE(portal.isServing());
    portal.consent = FakeRemoteDesktopPortal::Consent::refuse;
    QStringList whileAsked;
    {
        // A Wayland window in front: the compositor's way in, never XTest.
        FakeKeySynthesizer xtest;
        WaylandSessionKeySynthesizer keys(
            xtest,
            std::make_unique<RemoteDesktopKeySynthesizer>(QDBusConnection::connectToBus(bus->sessionAddress(), QStringLiteral("sorvin"))),
            [] { return false; });
        DictationRig rig;
        rig.keysInUse = &keys;
        rig.pasteboard.foreignText(QStringLiteral("what the user copied"));
        DictationController &controller = rig.controller();
        portal.whileAsking = [&] { whileAsked = pillTexts(controller); };

        for (const QString &text : {QStringLiteral("hello there"), QStringLiteral("and again")}) {
            SCOPED_TRACE(text.toStdString());
            rig.nextTranscript.text = text;
            rig.runPushToTalk();
            const auto items = rig.pasteboard.items();
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(items[0], plainTextItem(text));
            EXPECT_EQ(controller.pill().model().state.get(), PillState::copyFallback());
            EXPECT_EQ(pillTexts(controller), QStringList{kPillText});
            EXPECT_EQ(controller.lastFailureNotice.get(), DictationController::consentRefusedNotice())
                << "the menu's notice says who refused and how to be asked again";
            const auto rows = rig.history->fetchAll();
            ASSERT_FALSE(rows.empty());
            EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const auto &r) { return r->insertionSucceeded(); }));
        }
        EXPECT_EQ(portal.consentsAsked, 1) << "a refusal is not asked again in the same run";
        EXPECT_EQ(whileAsked, QStringList{QStringLiteral("Waiting for the desktop's permission to type…")})
            << "the pill says what Sorvin waits for while the dialog is up";
        portal.whileAsking = nullptr;
        EXPECT_TRUE(portal.keys.empty());
        EXPECT_TRUE(xtest.posted.empty()) << "no XTest chord into a Wayland window";
        EXPECT_TRUE(rig.logs.contains(QStringLiteral(
            "not pasted: The desktop refused Sorvin's keyboard access; the text is left on the clipboard")))
            << rig.logs.messages().join(u'\n').toStdString();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("sorvin"));
}
