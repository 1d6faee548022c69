#pragma once

#include "settings/PaneScaffold.h"

namespace sorvin {

struct PaneServices;

// The Insights pane. For now its titled page only; its controls come with the pane itself.
class InsightsPane : public PaneScaffold {
public:
    explicit InsightsPane(PaneServices &services, QWidget *parent = nullptr);

private:
    PaneServices &m_services;
};

}  // namespace sorvin
