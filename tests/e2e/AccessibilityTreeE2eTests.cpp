// The first-run and settings windows as a screen reader reads them: their trees walked over the
// accessibility bus, page by page and pane by pane. Every control that takes the focus or can be
// pressed says what it is; choices say their role and whether they are chosen; key caps are
// read as text.

#include "e2e/AccessibleApp.h"
#include "e2e/DesktopRig.h"

#include <QProcess>
#include <QStringList>

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace sorvin::test;

namespace {

// One showing object of the tree, as a reader gets it.
struct Node {
    // For example " / frame 'Settings' / page tab 'Level'".
    QString path;  // the roles and names from the application down, for messages
    QString name;
    AtspiRole role = ATSPI_ROLE_INVALID;
    bool focusable = false, checked = false, selected = false, sensitive = true, checkable = false;
    int actions = 0;
    // -1 for the application's direct children. Indexes stay right because the walk adds a parent
    // before its children and removes nothing.
    int parent = -1;  // index in the walk
};

QString roleName(AtspiRole role)
{
    // The caller owns the returned string, hence the g_free, which also accepts null.
    gchar *name = atspi_role_get_name(role);
    const QString out = QString::fromUtf8(name ? name : "?");
    g_free(name);
    return out;
}

// The window host (tests/e2e/WindowHost.cpp) on the desktop, asked line by line.
class WindowHost {
public:
    // Asks the host to quit and kills it if it has not ended within 3 s. The second wait collects
    // the killed process, so that QProcess is not destroyed while it still runs; after a normal
    // end it returns at once.
    ~WindowHost()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(3000))
                m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    bool start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Forces the X11 platform plugin whatever the session's own setting is.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Qt otherwise switches its accessibility bridge on only when the desktop reports that
        // assistive technology is in use.
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_process.setProcessEnvironment(env);
        // The host's error output goes straight to the test's own, which leaves its standard
        // output for the replies alone.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(SORVIN_WINDOW_HOST), {});
        // Sends no command, only waits for the greeting, for which a starting process gets 20 s
        // instead of 10. From "ready 4242" the text after the first six characters gives the pid
        // 4242.
        const auto ready = ask({}, 20000);
        if (!ready || !ready->startsWith("ready "))
            return false;
        m_pid = ready->mid(6).toLongLong();
        return true;
    }
    // No answer becomes an empty reply, which differs from "shown" and so counts as failure.
    bool show(const QByteArray &command) { return ask(command).value_or(QByteArray()) == "shown"; }
    // 0 until `start` has succeeded.
    qint64 pid() const { return m_pid; }

private:
    std::optional<QByteArray> ask(const QByteArray &command, int timeoutMs = 10000)
    {
        return askLine(m_process, m_buffer, command, timeoutMs);
    }

    QProcess m_process;
    QByteArray m_buffer;
    qint64 m_pid = 0;
};

// The host's showing objects, read afresh over the bus.
class Tree {
public:
    explicit Tree(qint64 pid) : m_app(pid) {}

    // Returns an empty list while the application cannot be found on the bus, so a caller can
    // simply poll until enough objects appear.
    std::vector<Node> read()
    {
        std::vector<Node> nodes;
        AtspiAccessible *app = m_app.application();
        if (!app)
            return nodes;
        // libatspi caches names, states and children on the client side. Without this, a repeated
        // read could return the tree as it was before a page or tab changed.
        atspi_accessible_clear_cache(app);
        walk(app, QString(), -1, nodes, 0);
        g_object_unref(app);
        return nodes;
    }

    // Presses the action of the first showing object with `name` and `role`.
    bool press(const QString &name, AtspiRole role)
    {
        AtspiAccessible *app = m_app.application();
        if (!app)
            return false;
        bool done = false;
        // Matching needs name and role together, since a tab and a heading may carry the same
        // text. The callback returns true at the first match, which ends the search even if that
        // object has no action; `done` then stays false.
        find(app, [&](AtspiAccessible *a) {
            gchar *n = atspi_accessible_get_name(a, nullptr);
            const bool match = QString::fromUtf8(n ? n : "") == name && atspi_accessible_get_role(a, nullptr) == role;
            g_free(n);
            if (!match)
                return false;
            if (AtspiAction *action = atspi_accessible_get_action_iface(a)) {
                // Action 0 is the object's first. The result says that the request was accepted,
                // not that the window has already changed, so callers must still wait for the
                // effect.
                done = atspi_action_do_action(action, 0, nullptr);
                g_object_unref(action);
            }
            return true;
        }, 0);
        g_object_unref(app);
        return done;
    }

private:
    static bool find(AtspiAccessible *node, const std::function<bool(AtspiAccessible *)> &match, int depth)
    {
        // The limits of depth and of 300 children per object keep the search finite on a very
        // large or circular tree. A failed call reports -1 children, and the loop does not run.
        const int count = depth > 40 ? 0 : atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < count && i < 300; ++i) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
            if (!child)
                continue;
            // Tests the child before its descendants, so an outer match wins over an inner one.
            // The reference is dropped right afterwards, so `match` must not keep the pointer.
            const bool found = match(child) || find(child, match, depth + 1);
            g_object_unref(child);
            if (found)
                return true;
        }
        return false;
    }

    static void walk(AtspiAccessible *node, const QString &path, int parent, std::vector<Node> &out, int depth)
    {
        const int count = depth > 40 ? 0 : atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < count && i < 300; ++i) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
            if (!child)
                continue;
            AtspiStateSet *states = atspi_accessible_get_state_set(child);
            // Skips the whole branch, not just this object: nothing below a hidden page is listed,
            // even if it claims to be showing.
            if (!atspi_state_set_contains(states, ATSPI_STATE_SHOWING)) {
                g_object_unref(states);
                g_object_unref(child);
                continue;
            }
            Node n;
            gchar *name = atspi_accessible_get_name(child, nullptr);
            n.name = QString::fromUtf8(name ? name : "");
            g_free(name);
            n.role = atspi_accessible_get_role(child, nullptr);
            n.focusable = atspi_state_set_contains(states, ATSPI_STATE_FOCUSABLE);
            n.checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
            n.checkable = atspi_state_set_contains(states, ATSPI_STATE_CHECKABLE);
            n.selected = atspi_state_set_contains(states, ATSPI_STATE_SELECTED);
            n.sensitive = atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
            g_object_unref(states);
            // Null when the object offers no actions, which leaves the count at 0. A returned
            // interface is a reference of its own and must be released.
            if (AtspiAction *action = atspi_accessible_get_action_iface(child)) {
                n.actions = atspi_action_get_n_actions(action, nullptr);
                g_object_unref(action);
            }
            n.path = path + QStringLiteral(" / ") + roleName(n.role) + QStringLiteral(" '") + n.name + u'\'';
            n.parent = parent;
            // The node goes in before the recursion, so its index is known to its children. The
            // path handed down belongs to the local `n`; a reference into `out` would dangle once
            // the vector grows.
            out.push_back(n);
            walk(child, n.path, int(out.size()) - 1, out, depth + 1);
            g_object_unref(child);
        }
    }

    AccessibleApp m_app;
};

bool isPlainContainer(AtspiRole role)
{
    return role == ATSPI_ROLE_FILLER || role == ATSPI_ROLE_PANEL || role == ATSPI_ROLE_UNKNOWN ||
           role == ATSPI_ROLE_SCROLL_PANE;
}

// What any reader needs on every page: a name on whatever takes the focus or can be pressed, and
// no focus stop that is a bare container.
void expectEveryControlNamed(const std::vector<Node> &nodes)
{
    // Failures are added without stopping, so one run lists all the offenders on a page. An empty
    // list would pass, which is why the tests first assert that more than 10 objects were read.
    for (const Node &n : nodes) {
        // A name of nothing but spaces counts as missing.
        if ((n.focusable || n.actions > 0) && n.name.trimmed().isEmpty())
            ADD_FAILURE() << "a control without a name: " << n.path.toStdString();
        // Such a container fails even when it has a name.
        if (n.focusable && isPlainContainer(n.role))
            ADD_FAILURE() << "a focus stop that is a bare container: " << n.path.toStdString();
    }
}

// Choices among several (level and model cards): radio buttons, at most one of them checked;
// those that cannot be chosen are insensitive and no focus stop.
void expectRadioGroup(const std::vector<Node> &nodes, const QStringList &names, const QString &chosen)
{
    // Names are looked up in walk order and the first match counts, so an earlier object with an
    // option's name would fail the role check. A missing option ends this helper but not the
    // calling test.
    for (const QString &name : names) {
        const auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node &n) { return n.name == name; });
        ASSERT_NE(it, nodes.end()) << "no " << name.toStdString();
        EXPECT_EQ(it->role, ATSPI_ROLE_RADIO_BUTTON) << it->path.toStdString();
        // Checks both directions: the chosen option must be checked and the other listed ones must
        // not be.
        EXPECT_EQ(it->checked, name == chosen) << it->path.toStdString();
        if (!it->sensitive)
            EXPECT_FALSE(it->focusable) << "an option that cannot be chosen is a focus stop: " << it->path.toStdString();
    }
}

// The system language model, which Linux does not have: a radio button that cannot be chosen.
void expectUnavailableSystemModel(const std::vector<Node> &nodes)
{
    const auto it = std::find_if(nodes.begin(), nodes.end(),
                                 [](const Node &n) { return n.name == QStringLiteral("System language model"); });
    ASSERT_NE(it, nodes.end()) << "no system model card";
    EXPECT_EQ(it->role, ATSPI_ROLE_RADIO_BUTTON) << it->path.toStdString();
    EXPECT_FALSE(it->sensitive) << "an unavailable option that says nothing of it: " << it->path.toStdString();
    EXPECT_FALSE(it->focusable) << "an unavailable option that is a focus stop: " << it->path.toStdString();
    EXPECT_FALSE(it->checked) << it->path.toStdString();
}

// The pointer refers into `nodes` and is valid only as long as that vector is neither changed nor
// replaced; null when nothing has the name.
const Node *named(const std::vector<Node> &nodes, const QString &name)
{
    const auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node &n) { return n.name == name; });
    return it == nodes.end() ? nullptr : &*it;
}

// Key caps read as the text they show.
void expectKeyCapRead(const std::vector<Node> &nodes, const QString &cap)
{
    // The role is part of the search because a button or another control might carry the same name
    // without the cap itself being read as text.
    const auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node &n) {
        return n.name == cap && (n.role == ATSPI_ROLE_LABEL || n.role == ATSPI_ROLE_STATIC);
    });
    EXPECT_NE(it, nodes.end()) << "the key cap " << cap.toStdString() << " is not read as text";
}

// Each tab bar a page tab list of page tabs, one of them selected.
void expectTabs(const std::vector<Node> &nodes, int &tabLists)
{
    // Runs over indexes because children are recognised by their `parent` index. Only direct
    // children are examined, so what lies inside a tab does not count.
    for (int i = 0; i < int(nodes.size()); ++i) {
        if (nodes[std::size_t(i)].role != ATSPI_ROLE_PAGE_TAB_LIST)
            continue;
        // Added up over several calls, so that the caller can notice if no tab bar was ever found
        // and the checks below never ran.
        ++tabLists;
        int tabs = 0, selected = 0;
        for (const Node &n : nodes) {
            if (n.parent != i)
                continue;
            EXPECT_EQ(n.role, ATSPI_ROLE_PAGE_TAB) << n.path.toStdString();
            ++tabs;
            selected += n.selected ? 1 : 0;
        }
        EXPECT_GE(tabs, 2) << nodes[std::size_t(i)].path.toStdString();
        EXPECT_EQ(selected, 1) << nodes[std::size_t(i)].path.toStdString();
    }
}

struct AccessibilityTree : ::testing::Test {
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body. The tree comes afterwards
        // because it needs the pid that `start` reads.
        ASSERT_TRUE(host.start()) << "the window host did not start";
        tree = std::make_unique<Tree>(host.pid());
    }
    std::vector<Node> shown(const QByteArray &command)
    {
        // EXPECT and not ASSERT, since ASSERT can only be used in functions that return nothing.
        EXPECT_TRUE(host.show(command)) << command.toStdString();
        std::vector<Node> nodes;
        // The bridge registers new objects as they are asked for: read until the window is there.
        waitFor([&] {
            // If the time runs out, the last read is returned as it is, so callers check the size
            // again.
            nodes = tree->read();
            return nodes.size() > 10;
        }, 10000);
        return nodes;
    }
    // Declared before `tree` and therefore destroyed after it: the host is still running while the
    // tree is released.
    WindowHost host;
    std::unique_ptr<Tree> tree;
};

}  // namespace

TEST_F(AccessibilityTree, EveryFirstRunPageNamesItsControlsAndSaysWhatItsChoicesAre)
{
    for (int step = 0; step <= 8; ++step) {
        SCOPED_TRACE("first-run step " + std::to_string(step));
        const std::vector<Node> nodes = shown("onboarding " + QByteArray::number(step));
        ASSERT_GT(nodes.size(), 10u);
        expectEveryControlNamed(nodes);
        if (step == 3 || step == 5)
            expectKeyCapRead(nodes, QStringLiteral("Right Ctrl"));
        if (step == 4) {
            // English and Swedish ticked: tick boxes that say so.
            for (const char *language : {"English", "Swedish"}) {
                const Node *box = named(nodes, QString::fromLatin1(language));
                ASSERT_NE(box, nullptr) << language;
                EXPECT_EQ(box->role, ATSPI_ROLE_CHECK_BOX) << box->path.toStdString();
                EXPECT_TRUE(box->checked) << box->path.toStdString();
            }
        }
        if (step == 6)
            expectRadioGroup(nodes, {QStringLiteral("None"), QStringLiteral("Low"), QStringLiteral("Medium")},
                             QStringLiteral("Low"));
        if (step == 7)
            expectUnavailableSystemModel(nodes);
    }
}

TEST_F(AccessibilityTree, EverySettingsPaneAndTabNamesItsControlsAndSaysWhatItsChoicesAre)
{
    int tabLists = 0;
    for (const char *pane : {"general", "languages", "cleanup", "dictionary", "history", "insights", "about"}) {
        SCOPED_TRACE(pane);
        std::vector<Node> nodes = shown(QByteArray("settings ") + pane);
        ASSERT_GT(nodes.size(), 10u);
        expectEveryControlNamed(nodes);
        expectTabs(nodes, tabLists);
        if (QByteArray(pane) == "general")
            expectKeyCapRead(nodes, QStringLiteral("Right Ctrl"));
        // Every other tab of the pane, chosen as a reader chooses it.
        QStringList tabs;
        // The names are collected before any tab is pressed, since pressing changes the objects on
        // show. The tab already selected is left out, its content having been checked in `nodes`.
        for (const Node &n : nodes)
            if (n.role == ATSPI_ROLE_PAGE_TAB && !n.selected)
                tabs << n.name;
        for (const QString &tab : tabs) {
            SCOPED_TRACE(tab.toStdString());
            ASSERT_TRUE(tree->press(tab, ATSPI_ROLE_PAGE_TAB)) << "the tab has no action";
            std::vector<Node> tabNodes;
            // The press takes effect in the other process some time later, so the tree is read
            // again until the tab reports itself selected.
            waitFor([&] {
                tabNodes = tree->read();
                const Node *t = named(tabNodes, tab);
                return t && t->selected;
            }, 10000);
            // Looked up anew because each read replaces `tabNodes`; after a timeout this is also
            // what makes the test fail.
            const Node *t = named(tabNodes, tab);
            ASSERT_TRUE(t && t->selected) << "pressing the tab did not select it";
            expectEveryControlNamed(tabNodes);
            if (tab == QStringLiteral("Level"))
                expectRadioGroup(tabNodes, {QStringLiteral("None"), QStringLiteral("Low"), QStringLiteral("Medium")},
                                 QStringLiteral("Low"));
            if (tab == QStringLiteral("Model"))
                expectUnavailableSystemModel(tabNodes);
        }
        // The loop above passes over the tab that was selected at first, so its cards are checked
        // here, in the objects read before any press.
        if (QByteArray(pane) == "cleanup") {
            // The level tab comes first.
            expectRadioGroup(nodes, {QStringLiteral("None"), QStringLiteral("Low"), QStringLiteral("Medium")},
                             QStringLiteral("Low"));
        }
    }
    // Guards against the tab checks passing merely because no tab list was exposed.
    EXPECT_GE(tabLists, 2) << "the clean-up and dictionary tabs";

    const std::vector<Node> sheet = shown("shortcuts");
    expectEveryControlNamed(sheet);
    expectKeyCapRead(sheet, QStringLiteral("Right Ctrl"));
}
