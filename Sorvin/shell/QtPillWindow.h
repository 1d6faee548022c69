#pragma once

#include "pipeline/PillWindow.h"
#include "platform/Published.h"

#include <functional>

class QVariantAnimation;
class QWidget;

namespace sorvin {

class FlowPillView;

// The pill's window on a Qt desktop: an override-redirect tool window that never takes focus,
// is in no taskbar and shows on every workspace; shaped to the capsule, so clicks around it go
// to the window below. `compositorRuns` tells whether the desktop blends translucent windows in
// (empty: it does); where it does not, the pill is painted opaque inside its shape.
class QtPillWindow final : public PillWindow {
public:
    explicit QtPillWindow(PillModel &model, std::function<bool()> compositorRuns = {});
    ~QtPillWindow() override;

    void setAlpha(double alpha) override;
    double alpha() const override;
    void animateAlpha(double to, Duration duration, std::function<void()> completion) override;
    void orderFront() override;
    void orderOut() override;
    bool isVisible() const override;
    std::optional<int> screenIndex() const override;
    void setFrame(const QRectF &frame) override;
    QRectF frame() const override;
    QSizeF fittingSize() override;

    QWidget *widget() const;
    FlowPillView *view() const { return m_view; }

private:
    void reshape();
    void stopFade();

    PillModel &m_model;
    std::function<bool()> m_compositorRuns;
    QWidget *m_window;
    FlowPillView *m_view;
    Subscription m_subscription;
    QVariantAnimation *m_fade = nullptr;
    std::function<void()> m_fadeCompletion;
};

// Screens and pointer from Qt; the focused window's frame from a reader the application supplies
// (it asks the accessibility layer), and whether a compositor runs from the platform's window
// hints.
class QtPillDesktop final : public PillDesktop {
public:
    explicit QtPillDesktop(std::function<std::optional<QRectF>()> focusedWindowFrame = {},
                           std::function<bool()> compositorRuns = {});

    std::vector<PillScreen> screens() const override;
    std::optional<int> mainScreen() const override;
    QPointF mouseLocation() const override;
    std::optional<QRectF> focusedWindowFrame() const override;
    std::unique_ptr<PillWindow> makeWindow(PillModel &model) override;

private:
    std::function<std::optional<QRectF>()> m_focusedWindowFrame;
    std::function<bool()> m_compositorRuns;
};

}  // namespace sorvin
