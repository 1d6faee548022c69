#pragma once

#include <QPalette>

class QDialog;
class QPainter;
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

    // Centres `window` on the screen it will show on (the primary one), made smaller first (not
    // below its minimum) where the screen's free area cannot hold it with its frame, so its title
    // bar is never off the screen.
    static void centre(QWidget *window);
    // The height there is for `window`'s contents on its screen: the free area less the frame.
    static int roomForHeight(const QWidget *window);

    // A sheet over the window that opens it: modal to that window, without the window manager's
    // frame, title or close button (the sheet has its own heading and ways out).
    static void makeSheet(QDialog *dialog);
    // A sheet's face, called from its paintEvent: the paper and a 1 px edge that sets it off the
    // window behind.
    static void paintSheet(QPainter &painter, const QWidget &sheet);
};

}  // namespace sorvin
