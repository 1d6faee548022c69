#pragma once

// Golden images of windows: a page is drawn offscreen (device pixel ratio 1, the pinned font)
// and compared with the committed image. At an edge a pixel may be off by a fair amount in every
// channel, so antialiasing and blending that round another way do not fail; inside a flat area
// (a fill, a ground) only by a few levels, so a recoloured element fails. A page matches while
// only a few pixels are off by more, fewer than the shortest line of text on any page paints, so
// a moved, recoloured or missing element fails. A missing golden fails; the goldens are written by
// running the tests with SORVIN_WRITE_GOLDENS=1 (tools/write-goldens).

#include <QImage>
#include <QSize>
#include <QString>

#include <gtest/gtest.h>

class QWidget;

namespace sorvin::test {

// Lays `widget` out at `size` as a window that is never put on screen, lets queued work run,
// and draws it into an image.
QImage grabWidget(QWidget &widget, QSize size);

// `name` is a path under tests/ without ".png", e.g. "settings/golden/shell-general". Writes
// the golden instead while SORVIN_WRITE_GOLDENS=1.
::testing::AssertionResult matchesGolden(const QImage &image, const QString &name);

// The comparison alone: never writes, whatever the environment says.
::testing::AssertionResult sameAsGolden(const QImage &image, const QString &name);

}  // namespace sorvin::test
