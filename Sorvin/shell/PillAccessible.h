#pragma once

// What the pill tells assistive technologies: a notification named by what it says now, with
// its buttons (the hands-free stop, Undo, Accept, Dismiss) as children a reader can press.
// FlowPillView announces each notice; this only describes.

namespace sorvin {

// Puts the pill's description in place; the pill calls it before its first announcement.
void installPillAccessible();

}  // namespace sorvin
