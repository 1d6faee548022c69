#pragma once

#include "platform/Clock.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvin {

class PillModel;

// One screen, in desktop coordinates (origin top-left, y down).
struct PillScreen {
    QRectF frame;
    QRectF visibleFrame;  // without panels and docks
};

// The floating, non-activating window that carries the pill. It never takes keyboard focus,
// stays above other windows on every workspace, and lets clicks outside the capsule through.
class PillWindow {
public:
    virtual ~PillWindow() = default;
    // Sets the opacity at once, stopping a running fade (whose completion still runs).
    virtual void setAlpha(double alpha) = 0;
    virtual double alpha() const = 0;
    // Animates the opacity; `completion` runs on the main thread when the animation ends.
    virtual void animateAlpha(double to, Duration duration, std::function<void()> completion) = 0;
    virtual void orderFront() = 0;  // shows without activating Sorvin
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
    virtual std::optional<int> screenIndex() const = 0;  // into PillDesktop::screens()
    virtual void setFrame(const QRectF &frame) = 0;
    virtual QRectF frame() const = 0;
    // The content's natural size after a layout pass.
    virtual QSizeF fittingSize() = 0;
};

// What the pill panel needs of the desktop around it.
class PillDesktop {
public:
    virtual ~PillDesktop() = default;
    virtual std::vector<PillScreen> screens() const = 0;  // in the system's order
    virtual std::optional<int> mainScreen() const = 0;
    virtual QPointF mouseLocation() const = 0;
    // The frame of the focused window of the app in front, when it can be read.
    virtual std::optional<QRectF> focusedWindowFrame() const = 0;
    virtual std::unique_ptr<PillWindow> makeWindow(PillModel &model) = 0;
};

}  // namespace sorvin
