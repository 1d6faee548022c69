#pragma once

#include "settings/PaneScaffold.h"

namespace sorvin {

struct PaneServices;

// The General pane. For now its titled page only; its controls come with the pane itself.
class GeneralPane : public PaneScaffold {
public:
    explicit GeneralPane(PaneServices &services, QWidget *parent = nullptr);

private:
    PaneServices &m_services;
};

}  // namespace sorvin
