#pragma once

namespace sorvin {

// Screen readers see every scroll area of Sorvin's windows as a plain pane whose children are
// its widgets, hidden scroll bars included. Qt's own description of a scroll area lists a scroll
// bar only while it is shown and reads its child list unchecked, so a reader that asked for the
// children just before a page change hid the bar made the program read past the list's end and
// crash. Call once, after the application object exists.
void installScrollAreaAccessibility();

}  // namespace sorvin
