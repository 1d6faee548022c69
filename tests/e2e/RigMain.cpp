// The main() of the desktop tests: the headless desktop comes up first, then the Qt application
// on its X server, then the tests. Listing the tests needs no desktop.

#include "e2e/DesktopRig.h"
#include "platform/MainQueue.h"
#include "support/Prerequisite.h"
#include "support/SkipLog.h"

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int kSkipped = 77;  // ctest's SKIP_RETURN_CODE for these programs

bool onlyListing(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    }
    return false;
}

// A stand-in for another running copy of the program: waits, quits on SIGTERM unless stubborn.
int idle(bool stubborn)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (stubborn)
        std::signal(SIGTERM, SIG_IGN);
    std::puts("idle");
    std::fflush(stdout);
    for (;;)
        pause();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--sorvin-idle") == 0)
        return idle(false);
    if (argc == 2 && std::strcmp(argv[1], "--sorvin-idle-stubborn") == 0)
        return idle(true);
    ::testing::InitGoogleTest(&argc, argv);
    if (onlyListing(argc, argv)) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QCoreApplication app(argc, argv);
        return RUN_ALL_TESTS();
    }
    auto &rig = sorvin::test::DesktopRig::instance();
    QString whyNot;
    if (!sorvin::test::XvfbSession::isInstalled()) {
        std::fprintf(stderr, "skipping the desktop tests: Xvfb is not installed\n");
        if (sorvin::test::prerequisitesMustBeThere())
            return 1;
        sorvin::test::recordSkip(argv[0], "*", "Xvfb is not installed");
        return kSkipped;
    }
#ifdef SORVIN_E2E_WITHOUT_ACCESSIBILITY_BUS
    const auto accessibility = sorvin::test::DbusAtspiSession::Accessibility::off;
#else
    const auto accessibility = sorvin::test::DbusAtspiSession::Accessibility::on;
#endif
    if (!rig.start(&whyNot, accessibility)) {
        std::fprintf(stderr, "the headless desktop did not start: %s\n", qPrintable(whyNot));
        rig.stop();
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    sorvin::test::recordSkips(argv[0]);
    QStandardPaths::setTestModeEnabled(true);
    int rc = 1;
    {
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
        sorvin::MainQueue::drain();
    }
    rig.stop();
    return rc;
}
