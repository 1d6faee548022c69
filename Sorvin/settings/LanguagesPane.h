#pragma once

#include "settings/PaneScaffold.h"

namespace sorvin {

struct PaneServices;

// The Languages pane. For now its titled page only; its controls come with the pane itself.
class LanguagesPane : public PaneScaffold {
public:
    explicit LanguagesPane(PaneServices &services, QWidget *parent = nullptr);

private:
    PaneServices &m_services;
};

}  // namespace sorvin
