#pragma once

#include "settings/PaneServices.h"
#include "shell/WindowLook.h"

#include <QVBoxLayout>
#include <QWidget>

namespace sorvin::test {

// A pane in a window with the settings window's look, as the settings window holds it.
template <class Pane>
struct PaneWindow : QWidget {
    explicit PaneWindow(PaneServices &services)
    {
        WindowLook::apply(this);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        pane = new Pane(services, this);
        layout->addWidget(pane);
    }
    Pane *pane;
};

}  // namespace sorvin::test
