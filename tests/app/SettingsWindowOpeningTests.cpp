// test-libs: sorvin_app sorvin_all
#include "app/LaunchedApp.h"
#include "settings/CleanupPane.h"
#include "settings/SettingsView.h"
#include "shell/MenuBarMenu.h"
#include "shell/Theme.h"

#include <QMenu>
#include <QScreen>

#include <algorithm>

using namespace sorvin;
using namespace sorvin::test;

namespace {

struct FirstRunApp : LaunchedApp {
    FirstRunApp() { onboarded = false; }
};

}  // namespace

TEST_F(LaunchedApp, TheMenuOpensTheSettingsWindowOnTheNamedPane)
{
    choose(MenuEntry::Action::openSettings);
    SettingsView *view = window();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->shownPane(), SettingsPane::general) << "every launch starts on General";
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Sorvin Settings"));
    // Its own size where the screen has room for it with its frame; on a smaller screen (the
    // offscreen one is 800 x 600) a window that fits, title bar and edges on the screen.
    const QRect free = view->screen()->availableGeometry();
    const QSize frame = view->frameGeometry().size() - view->size();
    if (free.width() >= 920 + frame.width() && free.height() >= 600 + frame.height())
        EXPECT_EQ(view->size(), QSize(920, 600));
    else
        EXPECT_TRUE(free.contains(view->frameGeometry())) << "the window fits a screen smaller than it";
    EXPECT_EQ(view->palette().color(QPalette::Window), Theme::paper);

    choose(MenuEntry::Action::openHistory);
    EXPECT_EQ(window(), view) << "one window, brought forward";
    EXPECT_EQ(view->shownPane(), SettingsPane::history);
    choose(MenuEntry::Action::openSettings);
    EXPECT_EQ(view->shownPane(), SettingsPane::history) << "Settings… keeps the pane shown last";

    view->close();
    choose(MenuEntry::Action::openLanguageSettings);  // a notice that names the Languages pane
    EXPECT_EQ(window(), view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->shownPane(), SettingsPane::languages);

    // The notice of a missing local model opens the tab where it is downloaded.
    for (int i = 0; i < 2; ++i) {  // from another pane, then with the pane already shown
        choose(MenuEntry::Action::openCleanupModelSettings);
        ASSERT_EQ(view->shownPane(), SettingsPane::cleanup);
        auto *pane = dynamic_cast<CleanupPane *>(view->paneWidget());
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->tab(), CleanupPane::CleanupTab::model);
        pane->showTab(CleanupPane::CleanupTab::level);
    }
}

// Whether a tray shows the menu or not (the desktop test starts one): the user who starts Sorvin
// again is looking for its window.
TEST_F(LaunchedApp, AStartThatTookOverShowsTheSettings)
{
    EXPECT_EQ(window(), nullptr) << "a launch alone opens no window";
    delegate->applicationReopened();
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->isVisible());
}

TEST_F(FirstRunApp, AStartThatTookOverBeforeTheFirstRunIsDoneShowsOnlyTheFirstRunWindow)
{
    delegate->applicationReopened();
    EXPECT_EQ(window(), nullptr);
    EXPECT_TRUE(delegate->windows().contains(QStringLiteral("onboarding")));
}

// A tray menu's key shortcuts would work only while the menu is open, so it shows none.
TEST_F(LaunchedApp, TheTrayMenuShowsNoKeyShortcuts)
{
    QMenu *menu = delegate->menuBar()->menu();
    Q_EMIT menu->aboutToShow();
    const QList<QAction *> top = menu->actions();
    std::vector<QAction *> actions(top.begin(), top.end());
    ASSERT_FALSE(actions.empty());
    for (std::size_t i = 0; i < actions.size(); ++i) {
        QAction *action = actions[i];
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
        if (action->menu()) {
            const QList<QAction *> inner = action->menu()->actions();
            actions.insert(actions.end(), inner.begin(), inner.end());
        }
    }
    const auto quit = std::find_if(actions.begin(), actions.end(), [](QAction *a) { return a->text() == QStringLiteral("Quit Sorvin"); });
    EXPECT_NE(quit, actions.end());
}
