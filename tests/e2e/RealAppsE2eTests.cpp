// Text delivery into real Debian apps on the headless desktop: the front-app lookup names each
// by its desktop id, terminals get their tone and its paste chord, and the text arrives, read by
// the app itself.

#include "e2e/DesktopRig.h"
#include "pipeline/DictationContext.h"
#include "pipeline/TextInserter.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/x11/EwmhWorkspace.h"
#include "platform/linux/x11/QtPasteboard.h"
#include "platform/linux/x11/XTestKeySynthesizer.h"
#include "platform/linux/xdg/XdgAppCatalogue.h"
#include "support/Prerequisite.h"
#include "support/VirtualClock.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;

namespace {

const QByteArray kDictated = "dictated words";

// The shell in a terminal copies what it reads, as it comes, into the file, and says when it
// reads (a terminal drops a paste that comes before its shell); an editor saves the text there.
const QString kReadTheText =
    QStringLiteral("stty -icanon -echo; : > \"$0.reading\"; head -c %1 > \"$0\"").arg(kDictated.size());

// What xdotool (one of the test tools) answers.
QString xdotool(const QStringList &arguments)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    return xdotool.waitForFinished(3000) ? QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed() : QString();
}

struct RealApp {
    const char *program;
    std::function<QStringList(const QString &file)> arguments;
    const char *appId;
    ToneCategory tone;
    bool savesWithCtrlS;  // an editor; else a terminal running the shell above
};

const RealApp kApps[] = {
    {"mousepad", [](const QString &file) { return QStringList{file}; }, "org.xfce.mousepad", ToneCategory::other, true},
    {"xfce4-terminal",
     [](const QString &file) {
         return QStringList{QStringLiteral("--disable-server"), QStringLiteral("-x"), QStringLiteral("sh"),
                            QStringLiteral("-c"), kReadTheText, file};
     },
     "xfce4-terminal", ToneCategory::terminal, false},
    {"lxterminal",
     [](const QString &file) {
         return QStringList{QStringLiteral("--command=sh -c '%1' %2").arg(kReadTheText, file)};
     },
     "lxterminal", ToneCategory::terminal, false},
    // Binds no paste to Ctrl+Shift+V: it gets PRIMARY with Shift+Insert.
    {"xterm",
     [](const QString &file) {
         return QStringList{QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), kReadTheText, file};
     },
     "debian-xterm", ToneCategory::terminal, false},
};

void PrintTo(const RealApp &app, std::ostream *out) { *out << app.program; }

class DeliveryIntoRealApps : public ::testing::TestWithParam<RealApp> {};

}  // namespace

TEST_P(DeliveryIntoRealApps, TheLookupNamesTheAppAndThePasteArrives)
{
    const RealApp &row = GetParam();
    if (QStandardPaths::findExecutable(QLatin1String(row.program)).isEmpty())
        SORVIN_MISSING_PREREQUISITE() << row.program << " is not installed";
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.txt"));
    {
        QFile empty(file);
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    EwmhWorkspace workspace;
    XdgAppCatalogue catalogue(XdgAppCatalogue::standardDataFolders(), QStringLiteral("en_US"),
                              [&workspace] { return workspace.regularWindows(); });
    workspace.setAppCatalogue(&catalogue);

    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QLatin1String(row.program), row.arguments(file));
    ASSERT_TRUE(app.waitForStarted(5000));
    struct Stop {
        QProcess &p;
        ~Stop()
        {
            p.kill();
            p.waitForFinished(3000);
        }
    } stop{app};
    std::optional<RunningApp> front;
    // A window is active a moment before its toolkit has named it (the server tells its process
    // all along).
    ASSERT_TRUE(waitFor([&] {
        front = workspace.frontmostApplication();
        return front && front->pid == app.processId() && !front->appId.isEmpty();
    }, 15000)) << row.program << " never came to the front";
    // The window manager names the active window a moment before the keyboard goes to it.
    ASSERT_TRUE(waitFor([] {
        const QString focused = xdotool({QStringLiteral("getwindowfocus")});
        return !focused.isEmpty() && focused == xdotool({QStringLiteral("getactivewindow")});
    }, 10000)) << row.program << " never got the keyboard";
    EXPECT_EQ(front->appId.toStdString(), row.appId);
    const ToneCategory tone = toneForApp(front->appId, {});
    EXPECT_EQ(tone, row.tone);
    if (!row.savesWithCtrlS)
        ASSERT_TRUE(waitFor([&] { return QFile::exists(file + QStringLiteral(".reading")); }, 10000)) << "no shell";

    VirtualClock clock;
    QtPasteboard pasteboard;
    XTestKeySynthesizer keys;
    AtspiAccessibility accessibility;
    TextInserter inserter{pasteboard, keys, accessibility, workspace};
    std::optional<bool> delivered;
    auto task = spawn([&] { return inserter.insert(QString::fromUtf8(kDictated), tone, [&](bool d) { delivered = d; }); });
    clock.runUntilIdle();
    if (row.savesWithCtrlS) {
        // The editor marks its title once the text is in; then it is saved.
        ASSERT_TRUE(waitFor([] { return xdotool({QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")}).startsWith(u'*'); }, 10000)) << "the text never arrived";
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+s")}), 0);
    }
    EXPECT_TRUE(waitFor([&] {
        QFile out(file);
        return out.open(QIODevice::ReadOnly) && out.readAll() == kDictated;
    }, 10000)) << row.program << " did not get the text";
    clock.advanceSeconds(TextInserter::kRestoreDelaySeconds);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.task().result(), TextInserter::InsertResult::pasted);
    EXPECT_EQ(delivered, std::optional<bool>(true)) << row.program << " was not seen reading the text";
}

INSTANTIATE_TEST_SUITE_P(Debian, DeliveryIntoRealApps, ::testing::ValuesIn(kApps),
                         [](const auto &info) {
                             std::string name = info.param.program;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });
