// Trust on the session's accessibility bus, and the desktop's accessibility switch: a private
// session D-Bus with the accessibility bus, no X server.

#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/atspi/DesktopAccessibilitySwitch.h"
#include "support/DbusAtspiSession.h"
#include "support/LogCapture.h"
#include "support/Prerequisite.h"

#include <QFile>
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
        SORVIN_MISSING_PREREQUISITE() << whyNot.toStdString();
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

namespace {

// GSettings in memory, with either a schema of the desktop's toolkit-accessibility setting made
// for the test or no schema at all: the user's own settings are never read or written. Each test
// runs in a process of its own, so this holds from the first use of GSettings on.
class DesktopSettingsForTest {
public:
    explicit DesktopSettingsForTest(bool withSchema)
    {
        qputenv("GSETTINGS_BACKEND", "memory");
        qputenv("XDG_DATA_DIRS", m_dir.path().toUtf8());  // no schemas of the machine
        if (!withSchema)
            return;
        QFile xml(m_dir.filePath(QStringLiteral("interface.gschema.xml")));
        if (!xml.open(QIODevice::WriteOnly))
            return;
        xml.write(R"(<schemalist><schema id="org.gnome.desktop.interface" path="/org/gnome/desktop/interface/">)"
                  R"(<key name="toolkit-accessibility" type="b"><default>false</default></key></schema></schemalist>)");
        xml.close();
        m_ready = QProcess::execute(QStringLiteral("glib-compile-schemas"), {m_dir.path()}) == 0;
        qputenv("GSETTINGS_SCHEMA_DIR", m_dir.path().toUtf8());
    }
    bool ready() const { return m_ready; }

private:
    QTemporaryDir m_dir;
    bool m_ready = false;
};

}  // namespace

TEST(DesktopAccessibilitySwitch, FollowsTheSessionAndTheStoredSettingAndTurnsBothOn)
{
    DesktopSettingsForTest settings(true);
    if (!settings.ready())
        SORVIN_MISSING_PREREQUISITE() << "glib-compile-schemas is not installed";
    QString whyNot;
    auto session = DbusAtspiSession::start(&whyNot);
    if (!session)
        SORVIN_MISSING_PREREQUISITE() << whyNot.toStdString();
    ASSERT_TRUE(switchSessionAccessibility(false));

    DesktopAccessibilitySwitch desktop;
    EXPECT_FALSE(desktop.isOn());
    ASSERT_TRUE(switchSessionAccessibility(true));  // turned on by another program
    EXPECT_TRUE(desktop.isOn());
    ASSERT_TRUE(switchSessionAccessibility(false));
    EXPECT_FALSE(desktop.isOn());

    LogCapture logs;
    EXPECT_TRUE(desktop.turnOn().ok());
    EXPECT_EQ(sessionAccessibility(), true);
    ASSERT_TRUE(switchSessionAccessibility(false));  // a new login starts with the session's flag off
    EXPECT_TRUE(desktop.isOn()) << "the stored setting keeps it on";
    EXPECT_EQ(logs.messages(QStringLiteral("accessibility")),
              QStringList{QStringLiteral("turned on the desktop's accessibility (session on, stored setting on)")});
}

TEST(DesktopAccessibilitySwitch, WithNeitherABusNorTheSettingItIsOffAndSaysHowToTurnItOn)
{
    DesktopSettingsForTest settings(false);
    QTemporaryDir dir;
    const QByteArray before = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.path().toUtf8() + "/no-bus");
    {
        DesktopAccessibilitySwitch desktop;
        LogCapture logs;
        EXPECT_FALSE(desktop.isOn());
        const Status turned = desktop.turnOn();
        ASSERT_FALSE(turned.ok());
        EXPECT_TRUE(turned.error().description.startsWith(QStringLiteral("Sorvin could not turn accessibility on (no session bus: ")))
            << turned.error().description.toStdString();
        EXPECT_TRUE(turned.error().description.endsWith(
            QStringLiteral("gsettings set org.gnome.desktop.interface toolkit-accessibility true — then log out and in again.")))
            << turned.error().description.toStdString();
        EXPECT_EQ(logs.messages(QStringLiteral("accessibility")).size(), 1);
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", before);
}
