#pragma once

#include "settings/PaneScaffold.h"

namespace sorvin {

struct PaneServices;

// The Cleanup pane. For now its titled page only; its controls come with the pane itself.
class CleanupPane : public PaneScaffold {
public:
    explicit CleanupPane(PaneServices &services, QWidget *parent = nullptr);

private:
    PaneServices &m_services;
};

}  // namespace sorvin
