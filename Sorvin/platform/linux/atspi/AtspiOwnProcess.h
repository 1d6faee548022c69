#pragma once

#include "platform/Accessibility.h"

namespace sorvin {

// Sorvin's own windows as accessible elements, read from Qt's accessibility in this process.
// Asking the accessibility bus about them would wait on the main thread, the very thread that
// must answer: each call would run to its time-out. Main thread only.
AccessibleElementRef ownProcessApplication();

// Whether the focused widget of Sorvin's own windows is a concealed (password) field.
bool ownFocusIsConcealed();

}  // namespace sorvin
