#pragma once

#include "platform/Published.h"
#include "settings/PaneScaffold.h"

#include <memory>

namespace sorvin {

class ActivityHeatmap;
class Calendar;
struct InsightsData;
struct PaneServices;

// The Insights pane: the statistics of the whole history, computed afresh whenever the history
// or the settings announce a change, and nothing cached in between.
class InsightsPane : public PaneScaffold {
public:
    explicit InsightsPane(PaneServices &services, QWidget *parent = nullptr);

    // The heatmap of the statistics shown; null in the empty state.
    ActivityHeatmap *heatmap() const { return m_heatmap; }

private:
    void scheduleRefresh();
    void refresh();
    QWidget *buildStatistics(const InsightsData &data, std::shared_ptr<const Calendar> calendar);

    PaneServices &m_services;
    QWidget *m_body = nullptr;
    ActivityHeatmap *m_heatmap = nullptr;
    bool m_refreshQueued = false;
    SubscriptionBag m_subscriptions;
};

}  // namespace sorvin
