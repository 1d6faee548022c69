// The Wayland clipboard through wlr data-control on sway, against the user's own clipboard tools
// and owners that misbehave: what each text type offers, which reads are the paste, and reading
// the user's clipboard to keep it, never holding up the main thread and never losing what could
// not be read in time. One sway for the whole program.

#include "e2e/DesktopRig.h"
#include "pipeline/PasteboardSnapshot.h"
#include "pipeline/TextInserter.h"
#include "platform/linux/wayland/DataControlPasteboard.h"
#include "support/FakeAccessibility.h"
#include "support/FakeKeySynthesizer.h"
#include "support/FakeWorkspace.h"
#include "support/Prerequisite.h"
#include "support/TextOffers.h"
#include "support/VirtualClock.h"
#include "wayland/WaylandDesktop.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

std::optional<QByteArray> wlPaste(const char *type)
{
    return runTool(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"), QString::fromLatin1(type)});
}

class ClipboardOnSway : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty()) {
            s_why = QStringLiteral("wl-clipboard is not installed");
            return;
        }
        s_desktop = WaylandDesktop::start(WaylandDesktop::Compositor::sway, &s_why).release();
        if (s_desktop)
            s_desktop->enter();
    }
    static void TearDownTestSuite()
    {
        delete s_desktop;
        s_desktop = nullptr;
    }
    void SetUp() override
    {
        if (!s_desktop)
            SORVIN_MISSING_PREREQUISITE() << s_why.toStdString();
        pasteboard = DataControlPasteboard::open();
        ASSERT_TRUE(pasteboard) << "sway offers data-control";
    }

    // The user's clipboard, held by the slow owner until the test ends.
    bool startOwner(QProcess &owner, const QStringList &arguments)
    {
        const std::int64_t before = pasteboard->changeCount();
        owner.start(QStringLiteral(SORVIN_SLOW_CLIPBOARD_OWNER), arguments);
        return waitFor([&] { return owner.canReadLine(); }) && waitFor([&] { return pasteboard->changeCount() != before; });
    }

    static inline WaylandDesktop *s_desktop = nullptr;
    static inline QString s_why;
    VirtualClock clock;
    std::unique_ptr<DataControlPasteboard> pasteboard;
};

struct StopOnExit {
    QProcess &process;
    ~StopOnExit()
    {
        process.kill();
        process.waitForFinished(3000);
    }
};

}  // namespace

// What GTK, Qt, foot and XWayland's bridge get for the type each asks for.
TEST_F(ClipboardOnSway, TheTextInEveryTypeTheToolkitsAskFor)
{
    for (const TextOffer &c : textOffers()) {
        SCOPED_TRACE(std::string(c.text) + " as " + c.type);
        ASSERT_TRUE(pasteboard->writeItems({plainTextItem(QString::fromUtf8(c.text))}));
        EXPECT_EQ(wlPaste(c.type), c.bytes);
    }
}

// Data-control does not say who reads: a read is the paste only after the chord. A history tool
// or a wl-paste reads the new selection before it.
TEST_F(ClipboardOnSway, OnlyAReadAfterTheChordIsThePaste)
{
    struct Case {
        const char *name;
        bool readBefore, readAfter, isPaste;
    };
    const Case cases[] = {
        {"read before the chord only", true, false, false},
        {"read after the chord", false, true, true},
        {"never read", false, false, false},
    };
    const auto pasteNow = [] { return wlPaste("text/plain") == QByteArrayLiteral("Go forward ten meters."); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool read = false;
        ASSERT_TRUE(pasteboard->writeItemsFor({plainTextItem(QStringLiteral("Go forward ten meters."))}, 4242,
                                              [&] { read = true; }));
        if (c.readBefore) {
            ASSERT_TRUE(pasteNow());
        }
        pasteboard->pasteChordSent();
        EXPECT_FALSE(read);
        if (c.readAfter) {
            ASSERT_TRUE(pasteNow());
        }
        EXPECT_EQ(waitFor([&] { return read; }, 500), c.isPaste);
    }
}

// A hung app offering forty types: reading them to keep them waits off the main thread, which
// goes on turning, and the paste goes on with what could be read (nothing: none of it could be
// pasted by anyone either).
TEST_F(ClipboardOnSway, AnOwnerThatNeverWritesHoldsNothingUp)
{
    QProcess owner;
    StopOnExit stop{owner};
    ASSERT_TRUE(startOwner(owner, {QStringLiteral("silent"), QStringLiteral("40")}));
    int turns = 0;
    QTimer ticking;
    QObject::connect(&ticking, &QTimer::timeout, [&] { ++turns; });
    ticking.start(10);
    std::optional<std::optional<PasteboardSnapshot>> saved;
    auto task = spawn([&]() -> Task<void> { saved = co_await PasteboardSnapshot::save(*pasteboard); });
    ASSERT_TRUE(waitFor([&] { return saved.has_value(); }, 10000));
    EXPECT_GT(turns, 5) << "the main thread waited for the owner";
    ASSERT_TRUE(saved->has_value()) << "nothing was arriving: the paste goes on";
    EXPECT_TRUE((*saved)->items.empty());
}

// A clipboard still arriving when the time is up is not all there is: it is left with its owner,
// and nothing is pasted over it.
TEST_F(ClipboardOnSway, AClipboardStillArrivingIsLeftWithItsOwner)
{
    QProcess owner;
    StopOnExit stop{owner};
    ASSERT_TRUE(startOwner(owner, {QStringLiteral("trickle")}));
    FakeKeySynthesizer keys;
    FakeAccessibility accessibility;
    FakeWorkspace workspace;
    workspace.front = RunningApp{4242, QStringLiteral("org.example.Editor"), QStringLiteral("Editor")};
    TextInserter inserter(*pasteboard, keys, accessibility, workspace);
    std::optional<TextInserter::InsertResult> result;
    auto task = spawn([&]() -> Task<void> { result = co_await inserter.insert(QStringLiteral("dictated")); });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }, DataControlPasteboard::kSaveLimitMs + 5000));
    EXPECT_EQ(*result, TextInserter::InsertResult::clipboardKept);
    EXPECT_TRUE(keys.posted.empty()) << "no chord";
    EXPECT_EQ(owner.state(), QProcess::Running) << "the owner still holds the clipboard (it quits when it loses it)";
}

// A large clipboard (20 MB of text) is read whole and comes back byte for byte.
TEST_F(ClipboardOnSway, ALargeClipboardComesBackWhole)
{
    const QByteArray large = QByteArray("0123456789abcdef").repeated(20 * 1024 * 1024 / 16);
    const std::int64_t before = pasteboard->changeCount();
    ASSERT_TRUE(runTool(QStringLiteral("wl-copy"), {QStringLiteral("--type"), QStringLiteral("text/plain")}, large));
    ASSERT_TRUE(waitFor([&] { return pasteboard->changeCount() != before; }));
    std::optional<std::optional<PasteboardSnapshot>> saved;
    auto task = spawn([&]() -> Task<void> { saved = co_await PasteboardSnapshot::save(*pasteboard); });
    ASSERT_TRUE(waitFor([&] { return saved.has_value(); }, 20000));
    ASSERT_TRUE(saved->has_value());
    const PasteboardSnapshot &snapshot = **saved;
    ASSERT_EQ(snapshot.items.size(), 1u);
    std::optional<QByteArray> text;
    for (const auto &[type, bytes] : snapshot.items.front())
        if (type == QLatin1String("text/plain"))
            text = bytes;
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), large.size());
    EXPECT_TRUE(*text == large);
    ASSERT_TRUE(snapshot.restore(*pasteboard, pasteboard->changeCount()));
    EXPECT_TRUE(wlPaste("text/plain") == std::optional<QByteArray>(large));
}

}  // namespace sorvin::test
