// The main() of every test program: a Qt application (offscreen unless a test display is given)
// so the main queue, timers and widgets work as in Sorvin itself.

#include "platform/MainQueue.h"
#include "support/SkipLog.h"

#include <QApplication>
#include <QFont>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    // Windows are drawn at one device pixel per pixel, whatever the machine says.
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    setenv("QT_SCALE_FACTOR", "1", 1);
    if (!std::getenv("SORVIN_TEST_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    else
        setenv("DISPLAY", std::getenv("SORVIN_TEST_DISPLAY"), 1);
    // Keep tests away from the user's real settings and data.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    ::testing::InitGoogleTest(&argc, argv);
    sorvin::test::recordSkips(argv[0]);
    const int rc = RUN_ALL_TESTS();
    sorvin::MainQueue::drain();
    return rc;
}
