#pragma once

#include "settings/AppRuleDraft.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLineEdit;
class QPushButton;

namespace sorvin {

class AppChooser;
class LevelPicker;
class OutputLanguageMenu;
class TonePicker;

// The foot of the Per-app tab: choose a running app or type an id, give it a tone, level and
// output language, and press Add. The section edits the pane's draft and writes nothing itself:
// Add asks `add` to write the draft.
class AppRuleAddSection : public QWidget {
public:
    AppRuleAddSection(AppRuleDraft &draft, std::function<std::vector<RunningAppChoice>()> runningApps,
                      std::function<void()> add, CleanupLevel globalLevel, QWidget *parent = nullptr);

    // Shows the draft as it stands (after a choice, a typed letter or Add).
    void refresh();
    void setGlobalLevel(CleanupLevel level);

    AppChooser *chooser() const { return m_chooser; }
    QLineEdit *idField() const { return m_idField; }
    TonePicker *tonePicker() const { return m_tone; }
    LevelPicker *levelPicker() const { return m_level; }
    OutputLanguageMenu *outputLanguageMenu() const { return m_output; }
    QPushButton *addButton() const { return m_add; }

private:
    AppRuleDraft &m_draft;
    std::function<void()> m_addRule;
    AppChooser *m_chooser;
    QWidget *m_fieldBox;
    QLineEdit *m_idField;
    TonePicker *m_tone;
    LevelPicker *m_level;
    OutputLanguageMenu *m_output;
    QPushButton *m_add;
};

}  // namespace sorvin
