#pragma once

class QWidget;

// Keeps the keyboard's place when part of a window is rebuilt: the button that was pressed goes
// and what replaced it takes the focus, instead of the focus falling to the window's first stop.
namespace sorvin::FocusHandover {

// Whether the keyboard focus is on `part` or inside it.
bool isIn(const QWidget *part);

// Gives the focus to the first control in `part` that takes it by Tab (else the next such stop
// after it, else `part` itself), on a later turn, once the widgets just added are shown. Nothing
// when `part` is gone by then.
void giveTo(QWidget *part);

}  // namespace sorvin::FocusHandover
