#pragma once

#include "settings/PaneScaffold.h"

namespace sorvin {

struct PaneServices;

// The About pane. For now its titled page only; its controls come with the pane itself.
class AboutPane : public PaneScaffold {
public:
    explicit AboutPane(PaneServices &services, QWidget *parent = nullptr);

private:
    PaneServices &m_services;
};

}  // namespace sorvin
