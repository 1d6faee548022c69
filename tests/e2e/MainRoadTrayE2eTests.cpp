// Sorvin's tray icon on the headless desktop: with Debian's trayer as the tray host the icon is
// docked and a click opens its menu; with no tray host Sorvin still runs and says so; a second
// start opens the settings window either way.

#include "e2e/DesktopRig.h"
#include "e2e/MainRoadRig.h"
#include "support/Prerequisite.h"
#include "support/PulseSession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace sorvin;
using namespace sorvin::test;

namespace {

const QString kNoTrayHost = QStringLiteral("no tray host on this desktop; the menu is not shown");

class TrayOnDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        pulse = PulseSession::start(&why);
        ASSERT_TRUE(pulse) << why.toStdString();
        ASSERT_TRUE(driver.ok()) << "no connection to the X server";
        sorvin.usePlainRoad();
    }

    void TearDown() override
    {
        if (sorvin.isRunning()) {
            EXPECT_TRUE(sorvin.stop()) << "Sorvin did not quit on SIGTERM\n" << sorvin.log().toStdString();
        }
        trayHost.stop();
        // The next run must find no tray again.
        EXPECT_TRUE(waitFor([&] { return !driver.hasSelectionOwner("_NET_SYSTEM_TRAY_S0"); }));
    }

    std::vector<DesktopDriver::Window> viewableWindowsOfSorvin() { return viewableWindowsOf(driver, sorvin.pid()); }

    std::unique_ptr<PulseSession> pulse;
    DesktopDriver driver;
    TrayHost trayHost;
    SorvinRun sorvin;
};

}  // namespace

TEST_F(TrayOnDesktop, WithoutATrayHostSorvinRunsAndSaysSo)
{
    ASSERT_FALSE(driver.hasSelectionOwner("_NET_SYSTEM_TRAY_S0"));
    QString why;
    ASSERT_TRUE(sorvin.start(&why)) << why.toStdString();
    EXPECT_TRUE(sorvin.waitForLog(kNoTrayHost, 20000)) << sorvin.log().toStdString();
    EXPECT_TRUE(sorvin.isRunning());
    EXPECT_EQ(sorvin.log().count(kNoTrayHost), 1);
}

TEST_F(TrayOnDesktop, TheIconIsDockedAndAClickOpensItsMenu)
{
    if (!TrayHost::isInstalled())
        SORVIN_MISSING_PREREQUISITE() << "trayer is not installed";
    QString why;
    ASSERT_TRUE(trayHost.start(driver, &why)) << why.toStdString();
    ASSERT_TRUE(sorvin.start(&why)) << why.toStdString();
    DesktopDriver::Window icon;
    ASSERT_TRUE(waitFor([&] {
        if (const auto docked = dockedIcon(driver, sorvin.pid(), trayHost.pid())) {
            icon = *docked;
            return true;
        }
        return !sorvin.isRunning();
    }, 20000) && icon.id) << "no icon docked in the tray\n" << sorvin.log().toStdString();
    EXPECT_FALSE(sorvin.hasLogged(kNoTrayHost));
    ASSERT_GT(icon.width, 0);

    std::vector<xcb_window_t> before;
    for (const auto &w : viewableWindowsOfSorvin())
        before.push_back(w.id);
    const auto clicked = clickDockedIcon(driver, sorvin.pid(), trayHost.pid());
    ASSERT_TRUE(clicked) << "the pointer never came over the docked icon\n" << sorvin.log().toStdString();
    icon = *clicked;
    DesktopDriver::Window menu;
    EXPECT_TRUE(waitFor([&] {
        for (const auto &w : viewableWindowsOfSorvin()) {
            // Qt 6.4 names the tray menu a normal window; a tooltip names itself one.
            if (std::find(before.begin(), before.end(), w.id) == before.end() && w.overrideRedirect &&
                !driver.isInsideWindowOf(w.id, trayHost.pid()) &&
                !driver.hasWindowType(w.id, "_NET_WM_WINDOW_TYPE_TOOLTIP")) {
                menu = w;
                return true;
            }
        }
        return false;
    }, 10000)) << "no menu opened\n" << sorvin.log().toStdString();
    EXPECT_GT(menu.height, 2 * icon.height);  // a list of items
}

TEST_F(TrayOnDesktop, ATrayHostThatComesLaterShowsTheIcon)
{
    if (!TrayHost::isInstalled())
        SORVIN_MISSING_PREREQUISITE() << "trayer is not installed";
    QString why;
    ASSERT_TRUE(sorvin.start(&why)) << why.toStdString();
    ASSERT_TRUE(sorvin.waitForLog(kNoTrayHost, 20000)) << sorvin.log().toStdString();
    ASSERT_TRUE(trayHost.start(driver, &why)) << why.toStdString();
    EXPECT_TRUE(waitFor([&] { return dockedIcon(driver, sorvin.pid(), trayHost.pid()).has_value() || !sorvin.isRunning(); },
                        20000) && sorvin.isRunning())
        << "no icon docked in the tray that came later\n" << sorvin.log().toStdString();
}

namespace {

const QString kSettingsTitle = QStringLiteral("Sorvin Settings");

bool hasWindowTitled(DesktopDriver &driver, qint64 pid, const QString &title, bool viewable)
{
    for (const auto &w : driver.windowsOf(pid)) {
        if ((!viewable || w.viewable) && driver.title(w.id) == title)
            return true;
    }
    return false;
}

}  // namespace

// A second start from the launcher takes over from the running copy and opens the settings:
// without a tray it is the only way back to them, and with one the user who starts Sorvin again
// is looking for a window, not for the icon.
class SecondStart : public TrayOnDesktop, public ::testing::WithParamInterface<bool> {};

TEST_P(SecondStart, OpensTheSettingsWithOrWithoutATrayHost)
{
    const bool withTray = GetParam();
    if (withTray && !TrayHost::isInstalled())
        SORVIN_MISSING_PREREQUISITE() << "trayer is not installed";
    QString why;
    if (withTray)
        ASSERT_TRUE(trayHost.start(driver, &why)) << why.toStdString();
    SorvinRun first;
    first.usePlainRoad();
    ASSERT_TRUE(first.start(&why)) << why.toStdString();
    if (withTray)
        ASSERT_TRUE(waitFor([&] { return dockedIcon(driver, first.pid(), trayHost.pid()).has_value(); }, 20000))
            << first.log().toStdString();
    else
        ASSERT_TRUE(first.waitForLog(kNoTrayHost, 20000)) << first.log().toStdString();
    EXPECT_FALSE(hasWindowTitled(driver, first.pid(), kSettingsTitle, false)) << "a first start opens no window";

    ASSERT_TRUE(sorvin.start(&why)) << why.toStdString();
    EXPECT_TRUE(waitFor([&] { return !first.isRunning(); }, 10000)) << "the first copy kept running";
    EXPECT_TRUE(waitFor([&] { return hasWindowTitled(driver, sorvin.pid(), kSettingsTitle, true); }, 20000))
        << "no settings window\n" << sorvin.log().toStdString();
    if (withTray)
        EXPECT_TRUE(waitFor([&] { return dockedIcon(driver, sorvin.pid(), trayHost.pid()).has_value(); }, 20000))
            << "the new copy's icon did not dock\n" << sorvin.log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(TrayOnDesktop, SecondStart, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "WithATrayHost" : "WithoutATrayHost"; });

// An upgrade replaces the program's file while it runs, as dpkg does (a new file renamed over
// the old one): the copy that runs still counts as Sorvin, and the next start takes over from it.
TEST_F(TrayOnDesktop, AStartAfterAnUpgradeReplacedTheProgramTakesOver)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const QString program = prefix.path() + QStringLiteral("/bin/sorvin");
    ASSERT_TRUE(QDir().mkpath(prefix.path() + QStringLiteral("/bin")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SORVIN_APP), program));
    SorvinRun first;
    first.usePlainRoad();
    first.setProgram(program);
    QString why;
    ASSERT_TRUE(first.start(&why)) << why.toStdString();
    ASSERT_TRUE(first.waitForLog(kNoTrayHost, 20000)) << first.log().toStdString();

    const QString upgraded = program + QStringLiteral(".dpkg-new");
    ASSERT_TRUE(QFile::copy(QStringLiteral(SORVIN_APP), upgraded));
    ASSERT_EQ(::rename(qPrintable(upgraded), qPrintable(program)), 0);
    sorvin.setProgram(program);
    ASSERT_TRUE(sorvin.start(&why)) << why.toStdString();
    EXPECT_TRUE(waitFor([&] { return !first.isRunning(); }, 10000)) << "the copy of the replaced file kept running";
    EXPECT_TRUE(sorvin.waitForLog(kNoTrayHost, 20000)) << sorvin.log().toStdString();
}
