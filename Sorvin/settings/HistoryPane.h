#pragma once

#include "settings/PaneScaffold.h"

namespace sorvin {

struct PaneServices;

// The History pane. For now its titled page only; its controls come with the pane itself.
class HistoryPane : public PaneScaffold {
public:
    explicit HistoryPane(PaneServices &services, QWidget *parent = nullptr);

private:
    PaneServices &m_services;
};

}  // namespace sorvin
