// The main() of every test program: a Qt application (offscreen unless a test display is given)
// so the main queue, timers and widgets work as in Sorvin itself.

#include "platform/MainQueue.h"

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    if (!std::getenv("SORVIN_TEST_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    else
        setenv("DISPLAY", std::getenv("SORVIN_TEST_DISPLAY"), 1);
    // Keep tests away from the user's real settings and data.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    sorvin::MainQueue::drain();
    return rc;
}
