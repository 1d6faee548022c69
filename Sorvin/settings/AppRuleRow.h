#pragma once

#include "settings/AppRulesModel.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;

namespace sorvin {

class CaptionText;
class LevelPicker;
class OutputLanguageMenu;
class TonePicker;
class TranslationBadge;

// What a rule's menus and trash button ask for, by app id.
struct AppRuleEdits {
    std::function<void(const QString &id, ToneCategory)> setTone;
    std::function<void(const QString &id, std::optional<CleanupLevel>)> setLevel;
    std::function<void(const QString &id, OutputLanguage)> setOutputLanguage;
    std::function<void(const QString &id)> remove;
};

// One app with rules of its own: its icon and name, the translation badge when it pastes in
// English, the trash button, the tone, level and output-language menus under the name, and the
// amber note while English output cannot be produced.
class AppRuleRow : public QWidget {
public:
    AppRuleRow(const AppRule &rule, const AppRulesModel &rules, AppRuleEdits edits, QWidget *parent = nullptr);

    const AppRule &rule() const { return m_rule; }
    QLabel *nameLabel() const { return m_name; }
    TranslationBadge *badge() const { return m_badge; }  // null unless it pastes in English
    QAbstractButton *removeButton() const { return m_remove; }
    TonePicker *tonePicker() const { return m_tone; }
    LevelPicker *levelPicker() const { return m_level; }
    OutputLanguageMenu *outputLanguageMenu() const { return m_output; }
    CaptionText *translationNotice() const { return m_notice; }  // null unless shown

private:
    AppRule m_rule;
    AppRuleEdits m_edits;
    QLabel *m_name;
    TranslationBadge *m_badge = nullptr;
    QAbstractButton *m_remove;
    TonePicker *m_tone;
    LevelPicker *m_level;
    OutputLanguageMenu *m_output;
    CaptionText *m_notice = nullptr;
};

}  // namespace sorvin
