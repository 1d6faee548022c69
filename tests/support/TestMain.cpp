// The main() of every test program: a Qt application (offscreen unless a test display is given)
// so the main queue, timers and widgets work as in Sorvin itself.

#include "platform/MainQueue.h"
#include "support/SkipLog.h"

#include <QApplication>
#include <QFont>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

int main(int argc, char **argv)
{
    // Windows are drawn at one device pixel per pixel, whatever the machine says.
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    setenv("QT_SCALE_FACTOR", "1", 1);
    std::string screenConfig;
    if (const char *screen = std::getenv("SORVIN_TEST_SCREEN")) {
        // A run on a screen of its own: "<width>x<height>@<scale>", its size in device pixels
        // and the desktop's scale factor ("1440x900@2", "1366x768@1.25").
        int width = 0, height = 0;
        double scale = 1;
        if (std::sscanf(screen, "%dx%d@%lf", &width, &height, &scale) >= 2 && scale >= 1) {
            screenConfig = "/tmp/sorvin-test-screen-" + std::to_string(getpid()) + ".json";
            if (FILE *f = std::fopen(screenConfig.c_str(), "w")) {
                std::fprintf(f, "{\"screens\": [{\"name\": \"small\", \"x\": 0, \"y\": 0, \"width\": %d, \"height\": %d, "
                                "\"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n",
                             width, height);
                std::fclose(f);
            }
            setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screenConfig).c_str(), 1);
            const char *factor = std::strchr(screen, '@');
            setenv("QT_SCALE_FACTOR", factor ? factor + 1 : "1", 1);
        }
    }
    if (screenConfig.empty() && !std::getenv("SORVIN_TEST_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    else if (screenConfig.empty())
        setenv("DISPLAY", std::getenv("SORVIN_TEST_DISPLAY"), 1);

    // Keep tests away from the user's real settings and data.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    ::testing::InitGoogleTest(&argc, argv);
    sorvin::test::recordSkips(argv[0]);
    const int rc = RUN_ALL_TESTS();
    sorvin::MainQueue::drain();
    if (!screenConfig.empty())
        std::remove(screenConfig.c_str());
    return rc;
}
