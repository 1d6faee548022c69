#include "pipeline/FlowPillPanel.h"

#include "platform/MainQueue.h"

namespace sorvin {
namespace {

bool isLearned(const PillState &s) { return s.is(PillState::Kind::learned); }
bool isSuggestion(const PillState &s) { return s.is(PillState::Kind::suggestion); }
bool isSuggestionAccepted(const PillState &s) { return s.is(PillState::Kind::suggestionAccepted); }
bool isAnySuggestion(const PillState &s) { return isSuggestion(s) || isSuggestionAccepted(s); }

}  // namespace

FlowPillPanel::FlowPillPanel(std::shared_ptr<PillDesktop> desktop)
    : m_desktop(std::move(desktop)), m_self(std::make_shared<FlowPillPanel *>(this))
{
}

FlowPillPanel::~FlowPillPanel()
{
    m_learnedHideTask.cancel();
    m_suggestionHideTask.cancel();
    m_settleTask.cancel();
}

void FlowPillPanel::makePanel()
{
    if (!m_window)
        m_window = m_desktop->makeWindow(m_model);
}

void FlowPillPanel::show(const PillState &state, bool handsFree)
{
    SORVIN_MAIN_THREAD_ONLY();
    ++m_showGeneration;
    m_model.state = state;
    m_model.handsFree = handsFree;
    m_model.expanded = true;
    if (state.is(PillState::Kind::recording))
        m_model.levels = PillModel::zeroLevels();
    makePanel();
    m_window->setAlpha(1);
    if (auto screen = activeScreen())
        place(*screen);
    m_window->orderFront();
    settle();
}

void FlowPillPanel::showStarting()
{
    SORVIN_MAIN_THREAD_ONLY();
    ++m_showGeneration;
    m_model.state = PillState::recording();
    m_model.handsFree = false;
    m_model.expanded = false;
    m_model.levels = PillModel::zeroLevels();
    makePanel();
    if (auto screen = activeScreen())
        place(*screen);
    m_window->setAlpha(0);
    m_window->orderFront();
    m_window->animateAlpha(1, seconds(0.18), nullptr);
}

void FlowPillPanel::showRecording(bool handsFree)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (m_model.state.get().is(PillState::Kind::recording) && !m_model.expanded.get() && m_window &&
        m_window->isVisible()) {
        ++m_showGeneration;
        m_window->setAlpha(1);
        m_model.handsFree = handsFree;
        m_model.expanded = true;
        return;
    }
    show(PillState::recording(), handsFree);
}

void FlowPillPanel::update(const PillState &state)
{
    SORVIN_MAIN_THREAD_ONLY();
    m_model.state = state;
    m_model.expanded = true;
    if (!m_window)
        return;
    std::optional<int> screen = m_window->screenIndex();
    if (!screen)
        screen = activeScreen();
    if (screen)
        place(*screen);
    settle();
}

void FlowPillPanel::hide()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (m_window && m_window->isVisible()) {
        const int generation = m_showGeneration;
        std::weak_ptr<FlowPillPanel *> weak = m_self;
        m_window->animateAlpha(0, seconds(0.15), [weak, generation] {
            auto self = weak.lock();
            if (!self || (*self)->m_showGeneration != generation)
                return;
            FlowPillPanel &panel = **self;
            panel.m_window->orderOut();
            panel.m_window->setAlpha(1);
            panel.m_model.state = PillState::idle();
        });
        m_model.levels = PillModel::zeroLevels();
        return;
    }
    m_model.levels = PillModel::zeroLevels();
    m_model.state = PillState::idle();
}

TaskHandle<> FlowPillPanel::hideLater(Duration delay, bool (*stillShown)(const PillState &))
{
    std::weak_ptr<FlowPillPanel *> weak = m_self;
    return spawn([weak, delay, stillShown]() -> Task<void> {
        if (!co_await sleepFor(delay) || isTaskCancelled())
            co_return;
        auto self = weak.lock();
        if (!self)
            co_return;
        if (stillShown((*self)->m_model.state.get()))
            (*self)->hide();
    });
}

void FlowPillPanel::showLearned(const QString &text)
{
    SORVIN_MAIN_THREAD_ONLY();
    show(PillState::learned(text), false);
    m_learnedHideTask.cancel();
    m_learnedHideTask = hideLater(seconds(4), isLearned);
}

void FlowPillPanel::hideLearned()
{
    SORVIN_MAIN_THREAD_ONLY();
    m_learnedHideTask.cancel();
    m_learnedHideTask = {};
    if (isLearned(m_model.state.get()))
        hide();
}

void FlowPillPanel::showSuggestion(const QString &heard, const QString &text)
{
    SORVIN_MAIN_THREAD_ONLY();
    show(PillState::suggestion(heard, text), false);
    m_suggestionHideTask.cancel();
    m_suggestionHideTask = hideLater(seconds(8), isAnySuggestion);
}

void FlowPillPanel::showSuggestionAccepted(const QString &text, bool rewritten)
{
    SORVIN_MAIN_THREAD_ONLY();
    m_suggestionHideTask.cancel();
    update(PillState::suggestionAccepted(text, rewritten));
    m_suggestionHideTask = hideLater(seconds(2.5), isSuggestionAccepted);
}

void FlowPillPanel::hideSuggestion()
{
    SORVIN_MAIN_THREAD_ONLY();
    m_suggestionHideTask.cancel();
    m_suggestionHideTask = {};
    if (isAnySuggestion(m_model.state.get()))
        hide();
}

void FlowPillPanel::settle()
{
    m_settleTask.cancel();
    std::weak_ptr<FlowPillPanel *> weak = m_self;
    m_settleTask = spawn([weak]() -> Task<void> {
        if (!co_await sleepFor(seconds(0.4)) || isTaskCancelled())
            co_return;
        auto self = weak.lock();
        if (!self)
            co_return;
        FlowPillPanel &panel = **self;
        panel.m_settleTask = {};
        if (!panel.m_window || !panel.m_window->isVisible())
            co_return;
        std::optional<int> screen = panel.m_window->screenIndex();
        if (!screen)
            screen = panel.activeScreen();
        if (screen)
            panel.place(*screen);
    });
}

QSizeF FlowPillPanel::targetSize()
{
    if (m_model.state.get().isFixedSize())
        return kFixedSize;
    if (m_window) {
        const QSizeF fit = m_window->fittingSize();
        if (fit.width() > 1 && fit.height() > 1)
            return fit;
    }
    return kDefaultSize;
}

void FlowPillPanel::place(int screen)
{
    const auto screens = m_desktop->screens();
    if (screen < 0 || screen >= static_cast<int>(screens.size()))
        return;
    const QRectF visible = screens[static_cast<size_t>(screen)].visibleFrame;
    const QSizeF size = targetSize();
    // Centred, with its bottom edge 28 above the bottom of the usable area.
    m_window->setFrame(QRectF(visible.center().x() - size.width() / 2,
                              visible.bottom() - kBottomMargin - size.height(), size.width(), size.height()));
}

std::optional<int> FlowPillPanel::activeScreen() const
{
    const auto screens = m_desktop->screens();
    if (auto focused = m_desktop->focusedWindowFrame()) {
        for (size_t i = 0; i < screens.size(); ++i) {
            if (screens[i].frame.intersects(*focused))
                return static_cast<int>(i);
        }
    }
    const QPointF mouse = m_desktop->mouseLocation();
    for (size_t i = 0; i < screens.size(); ++i) {
        if (screens[i].frame.contains(mouse))
            return static_cast<int>(i);
    }
    if (auto main = m_desktop->mainScreen())
        return main;
    if (!screens.empty())
        return 0;
    return std::nullopt;
}

}  // namespace sorvin
