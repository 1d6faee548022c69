#pragma once

#include "settings/PaneScaffold.h"

namespace sorvin {

struct PaneServices;

// The Dictionary pane. For now its titled page only; its controls come with the pane itself.
class DictionaryPane : public PaneScaffold {
public:
    explicit DictionaryPane(PaneServices &services, QWidget *parent = nullptr);

private:
    PaneServices &m_services;
};

}  // namespace sorvin
