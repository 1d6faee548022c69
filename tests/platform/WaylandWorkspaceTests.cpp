// The app in front on Wayland: which source leads, what sway's tree and events say, the app a
// told window belongs to, and the open windows the running apps are made of.

#include "platform/linux/x11/EwmhWorkspace.h"
#include "platform/linux/desktops/SwayIpcActiveWindow.h"
#include "platform/linux/session/WaylandWorkspace.h"
#include "support/FakeAppCatalogue.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

// A feed the tests work by hand: `live`, `window` and `open` are plain fields, so a test sets
// directly what the overrides answer. `open` starts as nullopt, which stands for a feed that
// cannot list windows and is not the same as an empty list.
class ScriptedFeed final : public ActiveWindowFeed {
public:
    explicit ScriptedFeed(QString name) : m_name(std::move(name)) {}
    ~ScriptedFeed() override
    {
        // The base class is still whole while this body runs, so `tell()` can still reach a
        // listener that is attached. That makes a feed speak in the middle of its own destruction.
        if (sayOnTheWayOut)
            say(99, QStringLiteral("org.example.Late"));
    }
    QString name() const override { return m_name; }
    bool isLive() const override { return live; }
    std::optional<ActiveWindow> current() override { return window; }
    std::optional<std::vector<ActiveWindow>> openWindows() override { return open; }
    void say(ProcessId pid, const QString &appId)
    {
        // Store the window before telling, so a listener that calls `current()` from its callback
        // gets the window it is being told about. Assigning a fresh `ActiveWindow` also drops the
        // title and clues of the one before.
        window = ActiveWindow{pid, {}};
        window->clues.gtkApplicationId = appId;
        tell(*window);
    }

    bool live = true;
    bool sayOnTheWayOut = false;  // as the accessibility bus does while its listener is deregistered
    std::optional<ActiveWindow> window;
    std::optional<std::vector<ActiveWindow>> open;

private:
    QString m_name;
};

// Member order matters because destruction runs backwards: the subscription goes first, then
// `told`, then the workspace, and last `x11`, which the workspace was built on.
struct Feeds {
    ScriptedFeed *compositor;
    ScriptedFeed *accessibility;
    std::unique_ptr<EwmhWorkspace> x11 = std::make_unique<EwmhWorkspace>();  // no X server here
    std::unique_ptr<WaylandWorkspace> workspace;
    std::vector<RunningApp> told;
    Subscription subscription;

    Feeds()
    {
        std::vector<std::unique_ptr<ActiveWindowFeed>> feeds;
        auto first = std::make_unique<ScriptedFeed>(QStringLiteral("KWin script"));
        auto second = std::make_unique<ScriptedFeed>(QStringLiteral("accessibility bus"));
        // The raw pointers are taken before the moves, because the workspace owns the feeds
        // afterwards. They dangle as soon as `workspace` is reset. The order of the pushes is the
        // order of preference, compositor first.
        compositor = first.get();
        accessibility = second.get();
        feeds.push_back(std::move(first));
        feeds.push_back(std::move(second));
        workspace = std::make_unique<WaylandWorkspace>(*x11, std::move(feeds));
        // The callback keeps `this`, so a `Feeds` has to stay where it was constructed.
        subscription = workspace->observeActivation([this](const RunningApp &app) { told.push_back(app); });
    }
};

// Counts in `told` show what got through: pid 10 makes one, pid 20 makes two, and neither pid 30
// nor the repeated pid 20 adds a third.
TEST(WaylandWorkspace, TheCompositorLeadsAndTheAccessibilityBusSpeaksOnlyWhileItIsSilent)
{
    Feeds f;
    EXPECT_EQ(f.workspace->frontmostApplication(), std::nullopt);
    // Before the compositor has said anything, the accessibility bus tells.
    f.accessibility->say(10, QStringLiteral("org.example.Early"));
    ASSERT_EQ(f.told.size(), 1u);
    EXPECT_EQ(f.workspace->frontmostApplication()->pid, 10);

    f.compositor->say(20, QStringLiteral("org.example.Editor"));
    f.accessibility->say(30, QStringLiteral("org.example.Other"));  // drowned out now
    f.compositor->say(20, QStringLiteral("org.example.Editor"));    // the same window again: no news
    ASSERT_EQ(f.told.size(), 2u);
    EXPECT_EQ(f.told.back().pid, 20);
    EXPECT_EQ(f.told.back().appId, QStringLiteral("org.example.Editor"));
    EXPECT_EQ(f.workspace->frontmostApplication()->pid, 20);

    // A compositor feed that has gone (KWin restarted) hands over to the next one.
    f.compositor->live = false;
    // Pid 30 was never reported to the observer, yet it is the answer now: what a lower feed says
    // while the compositor leads must not be lost, only held back.
    EXPECT_EQ(f.workspace->frontmostApplication()->pid, 30);
}

TEST(WaylandWorkspace, AToldWindowIsNamedByTheCatalogue)
{
    Feeds f;
    FakeAppCatalogue catalogue;
    catalogue.apps = {{QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor"), {}, {}, {}}};
    f.workspace->setAppCatalogue(&catalogue);
    struct Case {
        const char *appId, *wmClass;
        const char *wantId, *wantName;
    };
    for (const Case &c : {Case{"org.gnome.TextEditor", "", "org.gnome.TextEditor", "Text Editor"},
                          Case{"", "XTerm", "XTerm", "XTerm"}}) {
        // Pid 0 leaves the clues as the one way to tell the app. The second row has no application
        // id and no catalogue entry, so its window class has to serve as both id and name.
        ActiveWindow window{0, {}};
        window.clues.gtkApplicationId = QLatin1String(c.appId);
        window.clues.wmClassClass = QLatin1String(c.wmClass);
        const RunningApp app = f.workspace->appOf(window);
        EXPECT_EQ(app.appId, QLatin1String(c.wantId)) << c.appId << c.wmClass;
        EXPECT_EQ(app.name, QLatin1String(c.wantName)) << c.appId << c.wmClass;
    }
}

TEST(WaylandWorkspace, TheRunningWindowsComeFromTheFirstFeedThatListsThemEachProcessOnce)
{
    Feeds f;
    const auto window = [](ProcessId pid, const char *appId) {
        ActiveWindow w{pid, {}, QStringLiteral("title")};
        w.clues.gtkApplicationId = QLatin1String(appId);
        return w;
    };
    f.accessibility->open = std::vector<ActiveWindow>{window(40, "")};
    EXPECT_EQ(f.workspace->regularWindows().size(), 1u) << "a compositor that cannot list hands over";

    // Four windows become two: the second pid 10 is a repeat, and pid 0 names no process. The
    // remaining ones keep their order, with clues and title intact.
    f.compositor->open = std::vector<ActiveWindow>{window(10, "org.example.Editor"), window(10, "org.example.Editor"),
                                                   window(0, "org.example.NoProcess"), window(20, "org.example.Term")};
    const auto listed = f.workspace->regularWindows();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].pid, 10);
    EXPECT_EQ(listed[0].clues.gtkApplicationId, QStringLiteral("org.example.Editor"));
    EXPECT_EQ(listed[0].title, QStringLiteral("title"));
    EXPECT_EQ(listed[1].pid, 20);

    // The compositor feed still holds its list here; being no longer live is enough for it to be
    // passed over.
    f.compositor->live = false;
    EXPECT_EQ(f.workspace->regularWindows().at(0).pid, 40);
}

TEST(WaylandWorkspace, AFeedTellingAsItGoesReachesNoWorkspace)
{
    Feeds f;
    f.accessibility->sayOnTheWayOut = true;
    // Resetting the workspace destroys the feeds it owns, and the accessibility one then says pid
    // 99. The subscription is still held at this point, so the silence has to come from how the
    // workspace takes itself down, not from the observer having left.
    f.workspace.reset();
    EXPECT_TRUE(f.told.empty());
}

TEST(SwayIpcActiveWindow, FindsTheFocusedWindowOfTheTree)
{
    struct Case {
        const char *name;
        const char *tree;
        // nullopt means that no window should be found, and the remaining expectations of that row
        // are then not looked at.
        std::optional<qint64> pid;
        const char *appId, *wmClass;
        std::uint32_t x11Window = 0;
    };
    // Floating windows hang under `floating_nodes` rather than `nodes`, so the search has to go
    // down both. An XWayland window has a null or absent `app_id` and is known by the class in
    // `window_properties`. A focused node without a pid is a workspace, not a window.
    const Case cases[] = {
        {"Wayland window in a workspace",
         R"({"nodes":[{"nodes":[{"focused":false,"pid":5,"app_id":"a"},{"focused":true,"pid":7,"app_id":"org.example.Editor"}]}]})",
         7, "org.example.Editor", ""},
        {"XWayland window, floating",
         R"({"nodes":[{"floating_nodes":[{"focused":true,"pid":9,"app_id":null,"window_properties":{"class":"XTerm","instance":"xterm"}}]}]})",
         9, "", "XTerm"},
        {"XWayland window with its X id",
         R"({"nodes":[{"focused":true,"pid":4,"shell":"xwayland","window":6291459,"window_properties":{"class":"Mousepad"}}]})",
         4, "", "Mousepad", 6291459},
        {"an empty workspace has the focus", R"({"nodes":[{"focused":true,"type":"workspace"}]})", std::nullopt, "", ""},
        {"nothing focused", R"({"nodes":[{"focused":false,"pid":3}]})", std::nullopt, "", ""},
    };
    for (const Case &c : cases) {
        const auto window = SwayIpcActiveWindow::focusedIn(QJsonDocument::fromJson(c.tree).object());
        ASSERT_EQ(window.has_value(), c.pid.has_value()) << c.name;
        if (!window)
            continue;
        EXPECT_EQ(window->pid, *c.pid) << c.name;
        EXPECT_EQ(window->clues.gtkApplicationId, QLatin1String(c.appId)) << c.name;
        EXPECT_EQ(window->clues.wmClassClass, QLatin1String(c.wmClass)) << c.name;
        EXPECT_EQ(window->x11Window, c.x11Window) << c.name;
    }
}

}  // namespace
}  // namespace sorvin::test
