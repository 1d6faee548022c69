// Reading the user's X11 clipboard to keep it, against owners that misbehave: the read never holds
// up the main thread, the paste goes on with what could be read, a clipboard still arriving when
// the time is up is left with its owner, and what was read comes back byte for byte.

#include "e2e/DesktopRig.h"
#include "e2e/HostileClipboardOwner.h"
#include "pipeline/PasteboardSnapshot.h"
#include "pipeline/TextInserter.h"
#include "platform/linux/x11/QtPasteboard.h"
#include "support/FakeAccessibility.h"
#include "support/FakeKeySynthesizer.h"
#include "support/FakeWorkspace.h"
#include "support/Prerequisite.h"
#include "support/VirtualClock.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;

namespace {

struct Owner {
    QProcess process;
    ~Owner()
    {
        process.kill();
        process.waitForFinished(3000);
    }
};

class ClipboardOwnerOnX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            SORVIN_MISSING_PREREQUISITE() << "xclip is not installed";
    }

    // The user's clipboard, held by the owner until the test ends (or somebody takes it).
    bool start(Owner &owner, const QStringList &arguments)
    {
        const std::int64_t before = pasteboard.changeCount();
        owner.process.start(QStringLiteral(SORVIN_HOSTILE_CLIPBOARD_OWNER), arguments);
        return waitFor([&] { return owner.process.canReadLine(); }) &&
               waitFor([&] { return pasteboard.changeCount() != before; });
    }

    // Saves the clipboard with a timer running on the main thread; how often it fired while
    // the save was out tells whether the main thread went on meanwhile.
    std::optional<PasteboardSnapshot> save(int *ticksWhileOut)
    {
        std::optional<std::optional<PasteboardSnapshot>> saved;
        int ticks = 0;
        QTimer ticking;
        QObject::connect(&ticking, &QTimer::timeout, [&] {
            if (!saved)
                ++ticks;
        });
        ticking.start(10);
        auto task = spawn([&]() -> Task<void> { saved = co_await PasteboardSnapshot::save(pasteboard); });
        EXPECT_TRUE(waitFor([&] { return saved.has_value(); }, QtPasteboard::kSaveLimits.limitMs + 10000));
        *ticksWhileOut = ticks;
        return saved.value_or(std::nullopt);
    }

    // What another client reads of the clipboard for `target`.
    static std::optional<QByteArray> readBack(const char *target)
    {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                              QStringLiteral("-t"), QString::fromLatin1(target)});
        QByteArray out;
        QObject::connect(&xclip, &QProcess::readyReadStandardOutput, [&] { out += xclip.readAllStandardOutput(); });
        if (!waitFor([&] { return xclip.state() == QProcess::NotRunning; }, 20000) || xclip.exitCode() != 0)
            return std::nullopt;
        return out + xclip.readAllStandardOutput();
    }

    static const QByteArray *find(const PasteboardSnapshot &snapshot, const char *type)
    {
        if (snapshot.items.empty())
            return nullptr;
        for (const auto &[t, bytes] : snapshot.items.front())
            if (t == QLatin1String(type))
                return &bytes;
        return nullptr;
    }

    VirtualClock clock;
    QtPasteboard pasteboard;
};

}  // namespace

// Owners that never answer hold nothing up: the main thread goes on turning while their
// clipboard is read, and the paste goes on with what could be read (nothing: none of it could
// be pasted by anyone either). One that answers late, within the bound, is read whole.
TEST_F(ClipboardOwnerOnX11, OwnersThatNeverAnswerHoldNothingUp)
{
    struct Case {
        const char *name;
        QStringList arguments;
        QByteArray text;  // what is read of it as text; empty: nothing at all
    };
    const Case cases[] = {
        {"a hung app, listing no targets", {QStringLiteral("hung")}, {}},
        {"forty targets never sent", {QStringLiteral("silent"), QStringLiteral("40")}, {}},
        {"each answer late", {QStringLiteral("slow")}, QByteArray(hostile_owner::slowText())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        ASSERT_TRUE(start(owner, c.arguments));
        int ticks = 0;
        const std::optional<PasteboardSnapshot> saved = save(&ticks);
        EXPECT_GT(ticks, 0) << "the main thread waited for the owner";
        ASSERT_TRUE(saved.has_value()) << "nothing was still arriving: the paste goes on";
        if (c.text.isEmpty()) {
            EXPECT_TRUE(saved->items.empty());
            continue;
        }
        const QByteArray *text = find(*saved, "text/plain");
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text);
    }
}

// A clipboard still arriving when the time is up is not all there is: it is left with its owner,
// nothing is pasted over it, and the main thread went on meanwhile.
TEST_F(ClipboardOwnerOnX11, AClipboardStillArrivingIsLeftWithItsOwner)
{
    Owner owner;
    ASSERT_TRUE(start(owner, {QStringLiteral("trickle")}));
    FakeKeySynthesizer keys;
    FakeAccessibility accessibility;
    FakeWorkspace workspace;
    workspace.front = RunningApp{4242, QStringLiteral("org.example.Editor"), QStringLiteral("Editor")};
    TextInserter inserter(pasteboard, keys, accessibility, workspace);
    std::optional<TextInserter::InsertResult> result;
    int ticks = 0;
    QTimer ticking;
    QObject::connect(&ticking, &QTimer::timeout, [&] {
        if (!result)
            ++ticks;
    });
    ticking.start(10);
    auto task = spawn([&]() -> Task<void> { result = co_await inserter.insert(QStringLiteral("dictated")); });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }, QtPasteboard::kSaveLimits.limitMs + 10000));
    EXPECT_EQ(*result, TextInserter::InsertResult::clipboardKept);
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(keys.posted.empty()) << "no chord";
    EXPECT_EQ(owner.process.state(), QProcess::Running) << "the owner still holds the clipboard (it quits when it loses it)";
}

// What an owner offers comes back byte for byte once put back: every type of an ordinary one,
// and 20 MB of text sent incrementally.
TEST_F(ClipboardOwnerOnX11, WhatWasReadComesBackByteForByte)
{
    constexpr std::size_t kBig = 20u << 20;
    struct Case {
        const char *name;
        QStringList arguments;
        std::vector<std::pair<std::string, std::string>> targets;  // what another client reads back
    };
    const Case cases[] = {
        {"text, markup and binary types", {QStringLiteral("normal")}, hostile_owner::normalContents()},
        {"20 MB sent incrementally", {QStringLiteral("big"), QString::number(kBig)},
         {{"UTF8_STRING", hostile_owner::bigText(kBig)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        ASSERT_TRUE(start(owner, c.arguments));
        int ticks = 0;
        const std::optional<PasteboardSnapshot> saved = save(&ticks);
        ASSERT_TRUE(saved.has_value());
        ASSERT_EQ(saved->items.size(), 1u);
        ASSERT_TRUE(saved->restore(pasteboard, pasteboard.changeCount()));
        ASSERT_TRUE(waitFor([&] { return owner.process.state() == QProcess::NotRunning; })) << "the owner lost the clipboard";
        for (const auto &[target, data] : c.targets) {
            SCOPED_TRACE(target);
            const std::optional<QByteArray> back = readBack(target.c_str());
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(back->size(), qsizetype(data.size()));
            EXPECT_TRUE(*back == QByteArray::fromStdString(data));
        }
    }
}
