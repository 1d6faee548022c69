/*
 * Runs the real InsightsPane on a SettingsRig whose clock is pinned to kNow, and checks the texts
 * it shows, how it follows new records and settings, where its tiles stand, and its rendered
 * pictures. Records are inserted into the rig's main context and saved, either before the pane is
 * built or, through record(), while it is open. In the second case a notification follows and
 * settle() must run before the new texts can be read. The default locale is process-wide, so the
 * fixture sets it to US English and restores it.
 */
#include "InsightsFixtures.h"

#include "settings/ActivityHeatmap.h"
#include "settings/InsightsPane.h"
#include "settings/SettingsRig.h"
#include "shell/WindowLook.h"
#include "shell/WrappedText.h"
#include "support/GoldenImage.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLocale>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace sorvin::test {
namespace {

// Wednesday 15 January 2025, noon in Stockholm, the rig's calendar.
const Date kNow = stockholm(2025, 1, 15, 12);

class InsightsPaneTest : public ::testing::Test {
protected:
    // The members are initialised before this body runs, so m_previousLocale has already copied
    // the old default when the new one is set.
    InsightsPaneTest()
    {
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        rig.clock.setWallStart(kNow);
    }
    ~InsightsPaneTest() override { QLocale::setDefault(m_previousLocale); }

    // Stores the records and announces them as the pipeline does.
    void record(const std::vector<RecordSpec> &specs)
    {
        for (const RecordSpec &s : specs)
            rig.container->mainContext().insert(makeRecord(s));
        // A failed ASSERT returns from this helper alone and the calling test goes on, but the
        // notification below is then skipped.
        ASSERT_TRUE(rig.container->mainContext().save());
        rig.history->objectWillChange.notify();
    }
    static void settle()
    {
        // The first call delivers the queued redraw. Widgets given to deleteLater() remain
        // children of the pane until their DeferredDelete event is handled, and outside a running
        // event loop that event has to be asked for by type, hence the second call.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Walks all descendants, hidden ones included, so a text found here has been built but is not
    // necessarily visible.
    static QStringList texts(const QWidget &pane)
    {
        QStringList out;
        // WrappedText has no meta-object of its own, so findChildren cannot tell it apart.
        for (const QWidget *w : pane.findChildren<QWidget *>()) {
            if (const auto *l = qobject_cast<const QLabel *>(w))
                out << l->text();
            else if (const auto *t = dynamic_cast<const WrappedText *>(w))
                out << t->text();
        }
        return out;
    }

    SettingsRig rig;
    // Must stay below `rig`: members are initialised in declaration order and this one calls into
    // it.
    PaneServices services = rig.services();

private:
    QLocale m_previousLocale;
};

TEST_F(InsightsPaneTest, EmptyHistorySaysWhetherHistoryIsKept)
{
    {
        InsightsPane pane(services);
        const QStringList shown = texts(pane);
        EXPECT_TRUE(shown.contains(QStringLiteral("Nothing to show yet")));
        EXPECT_TRUE(shown.contains(QStringLiteral("Insights are computed from your dictation history. Dictate something and check back.")));
        EXPECT_EQ(pane.heatmap(), nullptr);
    }
    rig.settings->historyEnabled = false;
    InsightsPane pane(services);
    const QStringList shown = texts(pane);
    EXPECT_TRUE(shown.contains(QStringLiteral(
        "Insights are computed from your dictation history, which is turned off. Enable it in the History pane.")));
    EXPECT_FALSE(shown.join(u'\n').contains(QStringLiteral("History is currently off")));  // no amber note as well
}

TEST_F(InsightsPaneTest, ANewDictationOrASettingRedrawsTheStatistics)
{
    // The pane is open before the record exists, so the new texts can come only from a redraw.
    InsightsPane pane(services);
    record({{kNow - std::chrono::hours(1), words(3), std::nullopt, false, QStringLiteral("Kate"), QStringLiteral("org.kde.kate")}});
    EXPECT_TRUE(texts(pane).contains(QStringLiteral("Nothing to show yet")));  // read on a later turn
    settle();
    QStringList shown = texts(pane);
    EXPECT_FALSE(shown.contains(QStringLiteral("Nothing to show yet")));
    EXPECT_TRUE(shown.contains(QStringLiteral("3 words")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Just getting started")));
    ASSERT_NE(pane.heatmap(), nullptr);
    // The record is from 11:00 on 15 January, the rig's today. cellRect is relative to the grid,
    // so the grid's origin is added to get a point in the widget.
    EXPECT_EQ(pane.heatmap()->tooltipAt(pane.heatmap()->geometry().cellRect(19, 3).center() + pane.heatmap()->gridOrigin()),
              QStringLiteral("3 words \u00B7 Jan 15, 2025"));
    // Without engines or clean-up timings there is nothing under the hood.
    EXPECT_FALSE(shown.contains(QStringLiteral("UNDER THE HOOD")));

    rig.settings->historyEnabled = false;
    settle();
    shown = texts(pane);
    EXPECT_TRUE(shown.contains(QStringLiteral("History is currently off, so new dictations aren't being counted. Turn it on in "
                                              "the History pane to keep these numbers up to date.")));
}

// Sidebar width taken from the window's 920: the pane's own page is 696 wide.
constexpr int kPaneWidth = 920 - 224;

TEST_F(InsightsPaneTest, ATrendBadgeUnderItsNumberKeepsTheThreeTileLabelsOnOneLine)
{
    for (const RecordSpec &s : historyOfUse(kNow, 365, 7))
        rig.container->mainContext().insert(makeRecord(s));
    ASSERT_TRUE(rig.container->mainContext().save());
    InsightsPane pane(services);
    // The picture is discarded; the call gives the pane its page width, on which the positions
    // read below depend.
    grabWidget(pane, QSize(kPaneWidth, 1330));
    const auto widgets = pane.findChildren<QWidget *>();
    // Without a badge under its number the alignment check would prove nothing, so the test stops
    // here if this history no longer yields one.
    ASSERT_TRUE(std::any_of(widgets.begin(), widgets.end(),
                            [](const QWidget *w) { return w->accessibleName() == QStringLiteral("↓ 11% this month"); }))
        << "a badge too wide to stand beside its number";
    std::map<QString, int> top;
    // Positions are mapped to the pane because a label's own y is relative to its parent. The
    // label texts are in capitals, unlike the titles in the model.
    for (const QLabel *label : pane.findChildren<QLabel *>())
        top[label->text()] = label->mapTo(&pane, QPoint(0, 0)).y();
    for (const char *label : {"DICTATIONS", "CLEANED BY AI"})
        EXPECT_EQ(top[QString::fromUtf8(label)], top[QStringLiteral("WORDS DICTATED")]) << label;
}

TEST_F(InsightsPaneTest, GoldenImages)
{
    // `apps` may be at most 7, the number of names historyOfUse can pick from. The "year" case has
    // records but history switched off, so its picture covers the note about that as well.
    const struct {
        const char *name;
        int days, apps;
        bool historyEnabled;
        int height;
    } cases[] = {
        {"empty", 0, 0, true, 600},
        {"month", 30, 3, true, 1090},
        {"year", 365, 7, false, 1330},
    };
    for (const auto &c : cases) {
        // A fresh rig for each case keeps the records of one picture out of the next. The fixture
        // still matters here for the locale it sets.
        SettingsRig local;
        local.clock.setWallStart(kNow);
        local.settings->historyEnabled = c.historyEnabled;
        if (c.days > 0) {
            for (const RecordSpec &s : historyOfUse(kNow, c.days, c.apps))
                local.container->mainContext().insert(makeRecord(s));
            ASSERT_TRUE(local.container->mainContext().save());
        }
        PaneServices localServices = local.services();
        InsightsPane pane(localServices);
        WindowLook::apply(&pane);
        EXPECT_TRUE(matchesGolden(grabWidget(pane, QSize(kPaneWidth, c.height)), QStringLiteral("settings/golden/insights-") + c.name))
            << c.name;
    }
}

}  // namespace
}  // namespace sorvin::test
