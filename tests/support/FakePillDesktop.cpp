#include "support/FakePillDesktop.h"

namespace sorvin::test {

void FakePillWindow::animateAlpha(double to, Duration d, std::function<void()> completion)
{
    fades.emplace_back(to, toSeconds(d));
    const int generation = ++fadeGeneration;
    pendingFades.push_back(Clock::current().scheduleAfter(d, [this, to, generation, completion = std::move(completion)] {
        if (fadeGeneration == generation)
            currentAlpha = to;
        if (completion)
            completion();
    }));
}

}  // namespace sorvin::test
