#pragma once

#include "settings/CleanupLevelModel.h"

#include <QWidget>

#include <array>
#include <functional>

class QLabel;
class QSlider;

namespace sorvin {

class AccentToggle;
class CaptionText;
class ChoiceCard;

// The Level tab of the Cleanup pane: the three level cards, the time budget with its slider and
// caption (and the system model's notice above them), and the switch for paragraphs from
// pauses. It draws a CleanupLevelModel and reports what the user changes; it writes nothing.
class CleanupLevelTab : public QWidget {
public:
    struct Actions {
        std::function<void(CleanupLevel)> setLevel;
        std::function<void(double seconds)> setBudget;  // every step while dragging
        std::function<void(bool)> setParagraphsFromPauses;
    };

    explicit CleanupLevelTab(Actions actions, QWidget *parent = nullptr);

    void show(const CleanupLevelModel &model, bool paragraphsFromPauses);

    ChoiceCard *levelCard(CleanupLevel level) const { return m_cards[static_cast<std::size_t>(level)]; }
    CaptionText *systemModelNotice() const { return m_notice; }  // hidden without a notice
    QWidget *budgetBlock() const { return m_budgetBlock; }
    QLabel *budgetValue() const { return m_budgetValue; }
    QSlider *budgetSlider() const { return m_slider; }
    CaptionText *budgetCaption() const { return m_caption; }
    AccentToggle *pausesSwitch() const { return m_pauses; }
    double budgetOpacity() const { return m_budgetOpacity; }

private:
    QWidget *buildBudgetCard();
    void setBudgetOpacity(double opacity);

    Actions m_actions;
    std::array<ChoiceCard *, 3> m_cards{};
    CaptionText *m_notice = nullptr;
    QWidget *m_budgetBlock = nullptr;
    QLabel *m_budgetTitle = nullptr;
    QLabel *m_budgetValue = nullptr;
    QSlider *m_slider = nullptr;
    CaptionText *m_caption = nullptr;
    AccentToggle *m_pauses = nullptr;
    double m_budgetOpacity = 1.0;
};

}  // namespace sorvin
