#pragma once

#include <QPalette>

class QWidget;

namespace sorvin {

// The look every window of Sorvin has whatever the desktop's theme: the Fusion style and a fixed
// light palette, so stock widgets (scroll bars, menus, pickers) never turn dark.
class WindowLook {
public:
    static QPalette lightPalette();

    // Gives `window` the light palette (its children inherit it) and puts the program on the
    // Fusion style; a widget's own style would not reach the widgets inside it.
    static void apply(QWidget *window);

    // Centres `window` on the screen it will show on (the primary one).
    static void centre(QWidget *window);
};

}  // namespace sorvin
