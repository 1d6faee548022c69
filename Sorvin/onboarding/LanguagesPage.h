#pragma once

#include "onboarding/LanguagesStepModel.h"
#include "onboarding/OnboardingPage.h"
#include "platform/Task.h"

#include <vector>

class QVBoxLayout;

namespace sorvin {

class DarkButton;
class QuietButton;
class RowButton;
class SymbolView;

// The languages the user dictates in, which engine will hear which, and the downloads of the
// models the plan still needs. Downloads belong to the speech services: the page starts them
// and shows their progress, and they run on when the page or the window goes.
class LanguagesPage : public OnboardingPage {
public:
    explicit LanguagesPage(OnboardingWindow &view);
    ~LanguagesPage() override;
    void refresh() override;
    void appear() override;
    void disappear() override;

    const LanguagesStepModel &model() const { return m_model; }
    RowButton *languageRow(DictationLanguage language) const;
    DarkButton *downloadButton() const { return m_download; }
    QuietButton *cancelButton() const { return m_cancel; }

private:
    void showModels();

    struct LanguageRow {
        DictationLanguage language;
        RowButton *button;
        SymbolView *box;
    };
    std::vector<LanguageRow> m_rows;
    QWidget *m_models;
    QVBoxLayout *m_modelsColumn;
    DarkButton *m_download = nullptr;
    QuietButton *m_cancel = nullptr;
    LanguagesStepModel m_model;
    bool m_modelsShown = false;
    TaskHandle<void> m_localeRefresh;
};

}  // namespace sorvin
