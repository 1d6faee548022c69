#pragma once

#include "pipeline/PillModel.h"
#include "pipeline/PillWindow.h"
#include "platform/Task.h"

#include <memory>

namespace sorvin {

// Owns the floating dictation pill: creates its window on first use, sizes and places it just
// above the bottom of the screen the user works on, fades it, and closes the learned and
// suggestion notices after their times. Main thread only.
class FlowPillPanel {
public:
    static constexpr double kBottomMargin = 28;
    static inline const QSizeF kFixedSize{300, 54};
    static inline const QSizeF kDefaultSize{220, 48};

    explicit FlowPillPanel(std::shared_ptr<PillDesktop> desktop);
    ~FlowPillPanel();
    FlowPillPanel(const FlowPillPanel &) = delete;
    FlowPillPanel &operator=(const FlowPillPanel &) = delete;

    PillModel &model() { return m_model; }

    void show(const PillState &state, bool handsFree);
    void showStarting();
    void showRecording(bool handsFree);
    void update(const PillState &state);
    void hide();
    void showLearned(const QString &text);
    void hideLearned();
    void showSuggestion(const QString &heard, const QString &text);
    void showSuggestionAccepted(const QString &text, bool rewritten);
    void hideSuggestion();

    // Exposed for tests and for the view.
    QSizeF targetSize();
    std::optional<int> activeScreen() const;
    PillWindow *window() const { return m_window.get(); }
    int showGeneration() const { return m_showGeneration; }

private:
    void makePanel();
    void place(int screen);
    void settle();
    TaskHandle<> hideLater(Duration delay, bool (*stillShown)(const PillState &));

    PillModel m_model;
    std::shared_ptr<PillDesktop> m_desktop;
    std::unique_ptr<PillWindow> m_window;
    TaskHandle<> m_learnedHideTask;
    TaskHandle<> m_suggestionHideTask;
    TaskHandle<> m_settleTask;
    int m_showGeneration = 0;
    std::shared_ptr<FlowPillPanel *> m_self;  // weak handle for tasks and fades
};

}  // namespace sorvin
