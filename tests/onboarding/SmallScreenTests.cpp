// Both windows on small screens, each a size in device pixels at a scale factor: 1366 × 768 at
// 125 % is 1093 × 614 logical pixels (also drawn at 1 and at 2 for that room); 1920 × 1080 at
// 200 % is 960 × 540, shorter than the settings window's usual height; 1440 × 900 at 200 % is
// 720 × 450, narrower than it too. Each opens with its title bar and all of it on the screen,
// every control of every pane within its width, and what does not fit scrolls. The screen is set
// before the application starts, so each one is a run of this program of its own.

#include "onboarding/LanguagesPage.h"
#include "onboarding/OnboardingRig.h"
#include "settings/SettingsView.h"
#include "shell/WindowManager.h"
#include "support/VirtualClock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cmath>

using namespace sorvin;
using namespace sorvin::test;

namespace {

void turns(OnboardingRig &rig)
{
    for (int i = 0; i < 4; ++i) {
        rig.clock.runUntilIdle();
        QCoreApplication::processEvents();
    }
}

// The window's frame on the screen's free area, and its contents reachable: a page taller than
// its area scrolls to its end.
void expectOnScreen(const QWidget &window, const char *what)
{
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(free.contains(window.frameGeometry()))
        << what << " at " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << "×" << window.frameGeometry().height() << " on " << free.width() << "×"
        << free.height();
}

void expectScrollsToItsEnd(QWidget &root, const char *what)
{
    bool any = false;
    for (QScrollArea *area : root.findChildren<QScrollArea *>()) {
        if (!area->isVisible() || !area->widget())
            continue;
        any = true;
        const int content = area->widget()->height(), shown = area->viewport()->height();
        EXPECT_GE(area->verticalScrollBar()->maximum() + shown, content) << what << ": the end cannot be reached";
    }
    EXPECT_TRUE(any) << what;
}

// Every control of `part` that the keyboard reaches lies within the window's width: none is cut
// off at its right edge (a switch, a Change button, the last card of a row).
void expectControlsWithin(const QWidget &window, const QWidget &part)
{
    for (const QWidget *w : part.findChildren<QWidget *>()) {
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(&window))
            continue;
        const QRect at(w->mapTo(&window, QPoint(0, 0)), w->size());
        const auto *button = qobject_cast<const QAbstractButton *>(w);
        const QString name = button && w->accessibleName().isEmpty() ? button->text() : w->accessibleName();
        EXPECT_LE(at.right(), window.width()) << w->metaObject()->className() << " \"" << name.toStdString()
                                               << "\" ends at " << at.right() << " in a window " << window.width() << " wide";
        EXPECT_GE(at.left(), 0);
    }
}

}  // namespace

// Runs `test` of this program again on a screen of `screen` ("1440x900@2"), and expects it to pass.
void runOnScreen(const char *screen, const char *test)
{
    SCOPED_TRACE(screen);
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SORVIN_TEST_SCREEN"), QLatin1String(screen));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + QLatin1String(test)});
    ASSERT_TRUE(run.waitForFinished(60000));
    const QByteArray out = run.readAll();
    EXPECT_EQ(run.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

void expectWindowsFitTheScreen();
void expectTheLanguagesPageWhole();

TEST(SmallScreen, BothWindowsFitEachScreenAtItsScale)
{
    // The run on the small screen itself.
    if (qEnvironmentVariableIsSet("SORVIN_TEST_SCREEN"))
        return expectWindowsFitTheScreen();
    for (const char *screen : {"1366x768@1.25", "1093x614@1", "2186x1228@2", "1920x1080@2", "1440x900@2"})
        runOnScreen(screen, "SmallScreen.BothWindowsFitEachScreenAtItsScale");
}

// Where the screen has room, the first-run window grows to its page, also when the page grows
// after it is shown (the plan's models, the download offer): no scroll bar at all.
TEST(RoomyScreen, TheFirstRunWindowGrowsToShowTheLanguagesPageWhole)
{
    if (qEnvironmentVariableIsSet("SORVIN_TEST_SCREEN"))
        return expectTheLanguagesPageWhole();
    runOnScreen("1280x1024@1", "RoomyScreen.TheFirstRunWindowGrowsToShowTheLanguagesPageWhole");
}

void expectTheLanguagesPageWhole()
{
    OnboardingRig rig;
    rig.settings->dictationLanguages = {DictationLanguage::english};
    WindowManager windows;
    QWidget *window = windows.showOrCreate(QStringLiteral("onboarding"), [&] { return rig.makeView().release(); });
    auto *onboarding = static_cast<OnboardingView *>(window);
    turns(rig);
    for (int i = 0; i < 10 && onboarding->flow().step() != OnboardingStep::languages; ++i)
        onboarding->advance();
    turns(rig);
    expectOnScreen(*window, "the first-run window on the languages page");
    auto *area = window->findChild<QScrollArea *>();
    ASSERT_NE(area, nullptr);
    EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << "window " << window->height() << " high, page "
                                                         << area->widget()->height();
    EXPECT_GE(window->height(), OnboardingView::kHeight);

    // A failed download adds its reason under the button.
    rig.parakeetService->lastError = QStringLiteral("Could not download the Parakeet model: The model server did not answer "
                                             "(HTTP 503); try again later.");
    turns(rig);
    EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << "window " << window->height() << " high, page "
                                                         << area->widget()->height();
    expectOnScreen(*window, "the first-run window with a failure shown");
}

void expectWindowsFitTheScreen()
{
    const QString screen = qEnvironmentVariable("SORVIN_TEST_SCREEN");
    const QStringList asked = screen.section(u'@', 0, 0).split(u'x');
    const double scale = screen.section(u'@', 1).toDouble();
    const QSize logical = QGuiApplication::primaryScreen()->availableGeometry().size();
    EXPECT_LE(std::abs(logical.width() - asked.value(0).toInt() / scale), 1.0) << "the screen asked for";
    EXPECT_LE(std::abs(logical.height() - asked.value(1).toInt() / scale), 1.0) << "the screen asked for";

    OnboardingRig rig;
    rig.settings->dictationLanguages = {DictationLanguage::english, DictationLanguage::swedish};
    WindowManager windows;
    QWidget *settings = windows.showOrCreate(QStringLiteral("settings"), [&] {
        auto *view = new SettingsView(rig.services());
        view->resize(SettingsView::kWidth, SettingsView::kHeight);
        return view;
    });
    turns(rig);
    expectOnScreen(*settings, "the settings window");
    EXPECT_GE(settings->height(), settings->minimumHeight());
    for (SettingsPane pane : allCases<SettingsPane>()) {
        SCOPED_TRACE(rawValue(pane).toStdString());
        rig.router.pane = pane;
        turns(rig);
        QWidget *shown = static_cast<SettingsView *>(settings)->paneWidget();
        expectScrollsToItsEnd(*shown, "the pane");
        expectControlsWithin(*settings, *shown);
    }
    windows.closeAndForget(QStringLiteral("settings"));

    // The first-run window, on the languages page with English alone: it shows its Download button
    // or scrolls to it.
    rig.settings->dictationLanguages = {DictationLanguage::english};
    QWidget *window = windows.showOrCreate(QStringLiteral("onboarding"), [&] { return rig.makeView().release(); });
    auto *onboarding = static_cast<OnboardingView *>(window);
    turns(rig);
    expectOnScreen(*window, "the first-run window");
    for (int i = 0; i < 10 && onboarding->flow().step() != OnboardingStep::languages; ++i)
        onboarding->advance();
    turns(rig);
    expectOnScreen(*window, "the first-run window on the languages page");
    expectScrollsToItsEnd(*window, "the languages page");
}
