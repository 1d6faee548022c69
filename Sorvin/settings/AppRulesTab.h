#pragma once

#include "settings/AppRuleRow.h"
#include "settings/AppRulesModel.h"

#include <QWidget>

#include <functional>
#include <vector>

class QVBoxLayout;

namespace sorvin {

class AppRuleAddSection;
struct AppRuleDraft;
struct RunningAppChoice;

// The Per-app tab of the Cleanup pane: one card with the explanation, a row per app with rules
// of its own, and the add section at its foot. Rows are made anew whenever the rules change.
class AppRulesTab : public QWidget {
public:
    struct Actions {
        AppRuleEdits edits;
        std::function<std::vector<RunningAppChoice>()> runningApps;
        std::function<void()> addDraft;  // writes the draft's rule
    };

    AppRulesTab(AppRuleDraft &draft, Actions actions, QWidget *parent = nullptr);

    void show(const AppRulesModel &model);

    const std::vector<AppRuleRow *> &rows() const { return m_rows; }
    AppRuleRow *row(const QString &bundleId) const;
    AppRuleAddSection *addSection() const { return m_add; }

private:
    Actions m_actions;
    AppRulesModel m_model;
    bool m_shown = false;
    QWidget *m_rowsBox = nullptr;
    QVBoxLayout *m_rowsHost;
    std::vector<AppRuleRow *> m_rows;
    AppRuleAddSection *m_add;
    QString m_added;  // the rule just added by the keyboard, whose row takes the focus once shown
};

}  // namespace sorvin
