#pragma once

#include "onboarding/OnboardingFlow.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace sorvin {

class DarkButton;
class QuietButton;

// The bar under every page: a dot per step in the middle (the current one in the accent colour,
// those before it pale, those after it grey; they take no clicks), Back at the leading edge
// from the second page on, and Continue, or "Start using Sorvin" on the last page, at the
// trailing edge. No button is ever disabled.
class NavigationBar : public QWidget {
public:
    explicit NavigationBar(QWidget *parent = nullptr);

    void showFlow(const OnboardingFlow &flow);

    QuietButton *backButton() const { return m_back; }
    DarkButton *forwardButton() const { return m_forward; }
    const std::vector<OnboardingFlow::Dot> &dots() const { return m_dots; }

    std::function<void()> onBack;
    std::function<void()> onForward;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void place();

    QuietButton *m_back;
    DarkButton *m_forward;
    std::vector<OnboardingFlow::Dot> m_dots;
};

}  // namespace sorvin
