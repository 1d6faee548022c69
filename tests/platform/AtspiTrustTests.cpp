// Trust on the session's accessibility bus: a private session D-Bus with the accessibility bus,
// no X server.

#include "platform/linux/AtspiAccessibility.h"
#include "support/DbusAtspiSession.h"
#include "support/LogCapture.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace sorvin;
using namespace sorvin::test;

namespace {

// The session's accessibility switch (org.a11y.Status IsEnabled), read or set by another client.
std::optional<QByteArray> a11yStatus(const QStringList &call)
{
    QProcess p;
    p.start(QStringLiteral("dbus-send"), QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                                     QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus")} +
                                             call);
    if (!p.waitForFinished(2000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

std::optional<bool> sessionAccessibility()
{
    const auto reply = a11yStatus({QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                   QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled")});
    if (!reply)
        return std::nullopt;
    return reply->contains("boolean true");
}

bool switchSessionAccessibility(bool on)
{
    return a11yStatus({QStringLiteral("org.freedesktop.DBus.Properties.Set"), QStringLiteral("string:org.a11y.Status"),
                       QStringLiteral("string:IsEnabled"),
                       on ? QStringLiteral("variant:boolean:true") : QStringLiteral("variant:boolean:false")})
        .has_value();
}

}  // namespace

TEST(AtspiTrust, AskingWithAPromptTurnsTheSessionsAccessibilityOn)
{
    QString whyNot;
    auto session = DbusAtspiSession::start(&whyNot);
    if (!session)
        GTEST_SKIP() << whyNot.toStdString();
    ASSERT_TRUE(switchSessionAccessibility(false));  // as a desktop without assistive technologies starts
    ASSERT_EQ(sessionAccessibility(), false);

    AtspiAccessibility accessibility;
    LogCapture logs;
    EXPECT_TRUE(accessibility.isTrusted(false));
    EXPECT_EQ(sessionAccessibility(), false) << "a plain check changes nothing";

    EXPECT_TRUE(accessibility.isTrusted(true));
    EXPECT_EQ(sessionAccessibility(), true) << "the prompt switched it on";
    EXPECT_EQ(logs.messages(QStringLiteral("accessibility")),
              QStringList{QStringLiteral("turned on the session's accessibility (org.a11y.Status IsEnabled)")});

    EXPECT_TRUE(accessibility.isTrusted(true));
    EXPECT_EQ(logs.messages(QStringLiteral("accessibility")).size(), 1) << "already on: nothing to report";
}

// Whether the accessibility library then counts as answering depends on the connection it keeps
// for the process; what the switch reports does not.
TEST(AtspiTrust, WithoutASessionBusAPromptSaysWhyItCouldNotSwitch)
{
    QTemporaryDir dir;
    const QByteArray before = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.path().toUtf8() + "/no-bus");
    {
        AtspiAccessibility accessibility;
        LogCapture logs;
        (void)accessibility.isTrusted(true);
        const QStringList lines = logs.messages(QStringLiteral("accessibility"));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.front().startsWith(QStringLiteral("could not turn on the session's accessibility: no session bus: ")))
            << lines.front().toStdString();
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", before);
}
