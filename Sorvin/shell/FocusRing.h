#pragma once

#include <QRectF>

class QPainter;
class QWidget;

namespace sorvin::FocusRing {

// Whether `widget` holds focus that came from the keyboard (Tab, Shift+Tab, a shortcut): our own
// controls draw their ring only then, never after a click, as the stock widgets do.
bool isShown(const QWidget &widget);

// The ring: 2 px of the accent just inside `shape`, following its corners of `radius`, lined
// inside with the paper colour so it shows on any fill.
void paint(QPainter &painter, const QRectF &shape, double radius);

// Both at once: draws the ring on `widget` when it shows.
void paintIfShown(QPainter &painter, const QWidget &widget, const QRectF &shape, double radius);

}  // namespace sorvin::FocusRing
