#pragma once

#include "pipeline/PillWindow.h"

#include <QSizeF>

namespace sorvin::test {

// A pill window that records what is done to it; fades end on the virtual clock.
class FakePillWindow final : public PillWindow {
public:
    double currentAlpha = 1;
    bool visible = false;
    std::optional<int> screen;
    QRectF currentFrame{0, 0, 220, 48};
    QSizeF fitting{180, 40};
    int orderFrontCount = 0;
    std::vector<std::pair<double, double>> fades;  // (to, seconds)
    std::vector<TimerHandle> pendingFades;

    int fadeGeneration = 0;
    void setAlpha(double a) override
    {
        ++fadeGeneration;  // a direct set stops a running fade; its completion still runs
        currentAlpha = a;
    }
    double alpha() const override { return currentAlpha; }
    void animateAlpha(double to, Duration d, std::function<void()> completion) override;
    void orderFront() override
    {
        visible = true;
        ++orderFrontCount;
    }
    void orderOut() override { visible = false; }
    bool isVisible() const override { return visible; }
    std::optional<int> screenIndex() const override { return visible ? screen : std::nullopt; }
    void setFrame(const QRectF &f) override { currentFrame = f; }
    QRectF frame() const override { return currentFrame; }
    QSizeF fittingSize() override { return fitting; }
};

class FakePillDesktop final : public PillDesktop {
public:
    std::vector<PillScreen> screenList{{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875)}};
    std::optional<int> main = 0;
    QPointF mouse{10, 10};
    std::optional<QRectF> focused;
    FakePillWindow *window = nullptr;  // owned by the panel

    std::vector<PillScreen> screens() const override { return screenList; }
    std::optional<int> mainScreen() const override { return main; }
    QPointF mouseLocation() const override { return mouse; }
    std::optional<QRectF> focusedWindowFrame() const override { return focused; }
    std::unique_ptr<PillWindow> makeWindow(PillModel &) override
    {
        auto w = std::make_unique<FakePillWindow>();
        window = w.get();
        return w;
    }
};

}  // namespace sorvin::test
