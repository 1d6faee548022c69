/*
 * Tests the frame of the settings window: the sidebar's rows and badges, the switching of panes,
 * the measures and the colours. The fixture's tests change the rig's router or proposal store, or
 * click a row, and then read the view built over that rig. The pane shown follows the router at
 * once, while row states, badges and the deletion of a pane that was left are read after
 * `settle()`. The row model is tested without a window, and the last two tests build their own rig
 * because the palette or the proposals must be in place before the view is.
 */
#include "settings/SettingsSidebar.h"
#include "settings/SettingsView.h"
#include "settings/SidebarItem.h"
#include "settings/SettingsRig.h"
#include "shell/Theme.h"
#include "support/GoldenImage.h"

#include <QApplication>
#include <QPointer>
#include <QStyle>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;

namespace {

struct ShellFixture : ::testing::Test {
    SettingsRig rig;
    // Must stay below `rig`: members are built in order and destroyed in reverse, so the view is
    // gone before the objects its services refer to.
    SettingsView view{rig.services()};

    SidebarItem *item(SettingsPane pane) const
    {
        for (SidebarItem *i : view.sidebar()->items())
            if (i->row().pane == pane)
                return i;
        // Callers use the result unchecked, so a pane without a row would crash the test.
        return nullptr;
    }
    void propose(int n)
    {
        // Numbering goes on from the last call, so the keys never repeat: `propose(1)` records
        // key0, `propose(11)` then key1 to key11, twelve in all.
        for (int i = m_proposed; i < m_proposed + n; ++i)
            rig.proposals->record(QStringLiteral("heard %1").arg(i), QStringLiteral("Term%1").arg(i),
                                  PhoneticLanguage::english, ToneCategory::other, 3, QStringLiteral("key%1").arg(i));
        m_proposed += n;
    }
    int m_proposed = 0;
    static void settle()
    {
        QCoreApplication::sendPostedEvents();
        // Deletions are asked for by type, since the plain call holds back `deleteLater` while no
        // event loop runs. They come second to catch those the first call queues.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace

TEST(SidebarModel, RowsAndTheDictionaryBadge)
{
    struct Case {
        const char *name;
        // A `Result`, so that a count that failed can be a case too; it must give the same 0 as an
        // empty store.
        Result<std::int64_t> count;
        std::int64_t badge;
        const char *tooltip;
    };
    const std::vector<Case> cases = {
        {"none", std::int64_t{0}, 0, ""},
        {"one", std::int64_t{1}, 1, "1 suggested word to review"},
        {"twelve", std::int64_t{12}, 12, "12 suggested words to review"},
        {"failing count", Error::make(QStringLiteral("no such table")), 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = sidebarRows(SettingsPane::cleanup, sidebarBadges(c.count));
        ASSERT_EQ(rows.size(), 7u);
        for (const auto &row : rows) {
            EXPECT_EQ(row.active, row.pane == SettingsPane::cleanup);
            EXPECT_EQ(row.badge, row.pane == SettingsPane::dictionary ? c.badge : 0);
        }
        if (c.badge >= 1) {
            EXPECT_EQ(badgeText(c.badge), QString::number(c.badge));
            EXPECT_EQ(badgeTooltip(c.badge), QString::fromUtf8(c.tooltip));
        }
    }
    const auto rows = sidebarRows(SettingsPane::general, {});
    QStringList titles, symbols;
    for (const auto &row : rows) {
        titles << row.title;
        symbols << row.symbol;
    }
    EXPECT_EQ(titles.join(u','), QStringLiteral("General,Languages,Cleanup,Dictionary,History,Insights,About"));
    EXPECT_EQ(symbols.join(u','), QStringLiteral("slider.horizontal.3,globe,sparkles,character.book.closed,clock,"
                                                 "chart.bar.xaxis,info.circle"));
    // An unknown raw value gives no pane instead of falling back to one.
    EXPECT_FALSE(fromRawValue<SettingsPane>(u"shortcuts").has_value());
}

TEST_F(ShellFixture, TheRouterNamesThePaneShownAndARowClickSwitchesIt)
{
    EXPECT_EQ(view.shownPane(), SettingsPane::general);
    rig.router.pane = SettingsPane::history;  // the menu's History…
    EXPECT_EQ(view.shownPane(), SettingsPane::history);
    settle();
    for (SettingsPane pane : allCases<SettingsPane>())
        EXPECT_EQ(item(pane)->row().active, pane == SettingsPane::history);

    item(SettingsPane::cleanup)->click();
    EXPECT_EQ(rig.router.pane.get(), SettingsPane::cleanup);
    EXPECT_EQ(view.shownPane(), SettingsPane::cleanup);

    // The row of the pane shown changes nothing, not even the pane's identity.
    QPointer<QWidget> pane = view.paneWidget();
    item(SettingsPane::cleanup)->click();
    settle();
    EXPECT_EQ(view.paneWidget(), pane.data());
    // Two null pointers would pass the comparison above, so the pane must also still be alive.
    ASSERT_FALSE(pane.isNull());
}

TEST_F(ShellFixture, LeavingAPaneDiscardsIt)
{
    rig.router.pane = SettingsPane::dictionary;
    QPointer<QWidget> dictionary = view.paneWidget();
    // Away and back before any queued work runs: the return has to build a new pane, not pick up
    // the one waiting for deletion.
    rig.router.pane = SettingsPane::general;
    rig.router.pane = SettingsPane::dictionary;
    settle();
    EXPECT_TRUE(dictionary.isNull()) << "the pane left is destroyed with its state";
    ASSERT_NE(view.paneWidget(), nullptr);
    EXPECT_EQ(view.paneWidget()->parentWidget()->parentWidget(), &view);
}

TEST_F(ShellFixture, TheBadgeFollowsTheProposalStore)
{
    QWidget *badge = item(SettingsPane::dictionary)->badge();
    // `isHidden` reads the widget's own flag; `isVisible` would be false for any badge here, as
    // the window is never shown.
    EXPECT_TRUE(badge->isHidden());
    propose(1);  // background mining, no user action
    settle();
    EXPECT_FALSE(badge->isHidden());
    EXPECT_EQ(badge->toolTip(), QStringLiteral("1 suggested word to review"));
    propose(11);
    settle();
    EXPECT_EQ(static_cast<QLabel *>(badge)->text(), QStringLiteral("12"));
    for (const auto &p : rig.proposals->proposals())
        rig.proposals->dismiss(p);
    settle();
    EXPECT_TRUE(badge->isHidden());
    for (SettingsPane pane : allCases<SettingsPane>()) {
        if (pane != SettingsPane::dictionary)
            EXPECT_TRUE(item(pane)->badge()->isHidden());
    }
}

TEST_F(ShellFixture, TheSidebarKeepsItsWidthWhileTheWindowGrows)
{
    EXPECT_EQ(view.minimumSize(), QSize(920, 420)) << "shorter screens get a shorter window that scrolls";
    grabWidget(view, QSize(920, 600));
    EXPECT_EQ(view.sidebar()->width(), 224);
    const int detail = view.paneWidget()->width();
    // 695 pixels: what the sidebar and one pixel between the two leave.
    EXPECT_EQ(detail, 920 - 224 - 1);
    grabWidget(view, QSize(1400, 900));
    EXPECT_EQ(view.sidebar()->width(), 224);
    // The window grew by 1400 - 920 = 480, and the pane gets all of it: 1175.
    EXPECT_EQ(view.paneWidget()->width(), detail + 480);
}

TEST(SettingsLook, ADarkDesktopPaletteChangesNothing)
{
    // The palette belongs to the whole application, so it is kept to be put back for later tests.
    const QPalette before = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    QApplication::setPalette(dark);
    {
        SettingsRig rig;
        SettingsView view(rig.services());
        const QImage image = grabWidget(view, QSize(920, 600));
        EXPECT_EQ(QColor(image.pixel(600, 580)), Theme::paper);      // the detail area
        EXPECT_EQ(QColor(image.pixel(100, 580 - 60)), Theme::paperShade);  // the sidebar
        EXPECT_EQ(view.paneWidget()->palette().color(QPalette::Base), QColor(Qt::white));
        EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    }
    // Reached even when a check above fails, since `EXPECT` does not return; an `ASSERT` there
    // would leave the dark palette set.
    QApplication::setPalette(before);
}

TEST(SettingsGolden, TheShellOnEveryPane)
{
    SettingsRig rig;
    // Recorded before the view is built, so the Dictionary row has a count of 3 to show in the
    // images.
    for (int i = 0; i < 3; ++i)
        rig.proposals->record(QStringLiteral("heard %1").arg(i), QStringLiteral("Term%1").arg(i), PhoneticLanguage::english,
                              ToneCategory::other, 3, QStringLiteral("key%1").arg(i));
    SettingsView view(rig.services());
    for (SettingsPane pane : allCases<SettingsPane>()) {
        SCOPED_TRACE(rawValue(pane).toStdString());
        rig.router.pane = pane;
        // The pane's raw value is part of the image's name, so changing one means renaming its
        // golden image.
        EXPECT_TRUE(matchesGolden(grabWidget(view, QSize(920, 600)), QStringLiteral("settings/golden/shell-") + rawValue(pane)));
    }
}
