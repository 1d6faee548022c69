#include "onboarding/LanguagesPage.h"

#include "dictation/AppSettings.h"
#include "onboarding/OnboardingPieces.h"
#include "onboarding/OnboardingWindow.h"
#include "settings/LanguageList.h"
#include "settings/ProgressTrack.h"
#include "settings/SelectableText.h"
#include "shell/FocusHandover.h"
#include "shell/Styles.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"
#include "speech/KBWhisperService.h"
#include "speech/ModelManager.h"
#include "speech/ParakeetService.h"
#include "speech/SpeechPlanStore.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <utility>

namespace sorvin {

namespace {

void clear(QVBoxLayout *column)
{
    while (QLayoutItem *item = column->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();  // a press of the old download button may still be on its way out
        }
        delete item;
    }
}

// The model's name, then its bar and how far it is, a green "Installed", or "waiting…".
QWidget *progressRow(const LanguagesStepModel::ProgressRow &row, QWidget *parent)
{
    using State = LanguagesStepModel::ProgressRow::State;
    auto *box = new QWidget(parent);
    auto *line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    QLabel *name = styledLabel(row.name, Theme::font(12, Theme::medium), Theme::ink, box);
    name->setFixedWidth(130);
    line->addWidget(name);
    switch (row.state) {
    case State::downloading: {
        auto *bar = new ProgressTrack(row.fraction, box);
        bar->setAccessibleName(row.name + QStringLiteral(" download"));
        line->addWidget(bar, 1);
        line->addWidget(styledLabel(row.amount, Theme::font(12), Theme::inkSecondary, box));
        break;
    }
    case State::installed:
        line->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 12, Theme::semibold, Theme::success, box));
        line->addWidget(styledLabel(row.amount, Theme::font(12, Theme::medium), Theme::success, box), 1);
        break;
    case State::waiting:
        line->addWidget(styledLabel(row.amount, Theme::font(12), Theme::inkSecondary, box), 1);
        break;
    }
    return box;
}

// The models already on disk, after a green check.
QWidget *installedLine(const QString &text, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 12, Theme::semibold, Theme::success, box));
    line->addWidget(styledLabel(text, Theme::font(12, Theme::medium), Theme::success, box), 1);
    return box;
}

}  // namespace

LanguagesPage::LanguagesPage(OnboardingWindow &view) : OnboardingPage(view)
{
    column()->addWidget(makeSubtitle(
        QStringLiteral("Sorvin picks the speech models to match. You can change this later in Settings."), this));

    auto *card = new SettingsCard();
    for (DictationLanguage language : {DictationLanguage::swedish, DictationLanguage::english}) {
        auto *button = new RowButton(card);
        auto *line = new QHBoxLayout(button);
        line->setContentsMargins(18, 14, 18, 14);
        line->setSpacing(14);
        auto *box = new SymbolView(QStringLiteral("square"), 17, QFont::Normal, Theme::inkTertiary, button);
        RowButton::passClicks(box);
        line->addWidget(box);
        QLabel *name = styledLabel(LanguageList::name(language), Theme::font(14, Theme::semibold), Theme::ink, button);
        RowButton::passClicks(name);
        line->addWidget(name);
        line->addStretch(1);
        // A tick box to readers, its check following the setting (set back on every refresh); the
        // role goes first, as naming the row already makes its description.
        setAccessibleRole(button, QAccessible::CheckBox);
        button->setCheckable(true);
        button->setAccessibleName(LanguageList::name(language));
        connect(button, &QAbstractButton::clicked, this,
                [this, language] { this->view().services().settings.toggleLanguage(language); });
        card->addRow(button);
        m_rows.push_back({language, button, box});
    }
    column()->addWidget(new CentredBox(card, 460, this));

    m_models = new QWidget();
    m_modelsColumn = new QVBoxLayout(m_models);
    m_modelsColumn->setContentsMargins(0, 4, 0, 0);
    m_modelsColumn->setSpacing(10);
    column()->addWidget(new CentredBox(m_models, 460, this));
    refresh();
}

LanguagesPage::~LanguagesPage() { m_localeRefresh.cancel(); }

RowButton *LanguagesPage::languageRow(DictationLanguage language) const
{
    for (const LanguageRow &row : m_rows)
        if (row.language == language)
            return row.button;
    return nullptr;
}

void LanguagesPage::refresh()
{
    OnboardingServices &s = view().services();
    const LanguagesStepModel model = LanguagesStepModel::make(
        SpeechRoutingInputs::current(s.settings, s.modelManager, s.parakeet, s.kbWhisper, s.speechPlan));
    for (const LanguageRow &row : m_rows) {
        const auto found = std::find_if(model.rows.begin(), model.rows.end(),
                                        [&](const LanguagesStepModel::Row &r) { return r.language == row.language; });
        const bool chosen = found != model.rows.end() && found->chosen;
        row.box->setSymbol(chosen ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"));
        row.box->setColor(chosen ? Theme::accent : Theme::inkTertiary);
        const QSignalBlocker blocker(row.button);
        row.button->setChecked(chosen);
    }
    if (m_modelsShown && model == m_model)
        return;
    m_model = model;
    m_modelsShown = true;
    showModels();
}

void LanguagesPage::showModels()
{
    // The rows are drawn anew at every step of a download, but its Cancel stays the same button,
    // so the focus and a reader stay on it. A focus in the old rows moves to what replaced them.
    const bool focused = FocusHandover::isIn(m_models);
    QuietButton *cancel = m_cancel;
    if (cancel)
        m_modelsColumn->removeWidget(cancel);
    clear(m_modelsColumn);
    m_download = nullptr;
    m_cancel = nullptr;
    QWidget *parent = m_models;
    auto caption = [&](const QString &text) { m_modelsColumn->addWidget(makeCaption(text, Theme::inkFaint, parent)); };

    if (m_model.noLanguageCaption)
        caption(*m_model.noLanguageCaption);
    for (const QString &route : m_model.routes)
        m_modelsColumn->addWidget(new WrappedText(route, Theme::font(13), Theme::ink, 0, parent));
    if (m_model.swedishExplanation)
        caption(LanguagesStepModel::swedishExplanationText());
    if (m_model.parakeetRequirement)
        caption(LanguagesStepModel::parakeetRequirementText());
    if (m_model.degradationTitle) {
        m_modelsColumn->addWidget(new WrappedText(*m_model.degradationTitle, Theme::font(13, QFont::DemiBold), Theme::ink, 0, parent));
        m_modelsColumn->addWidget(new WrappedText(m_model.degradationBody.value_or(QString()), Theme::font(12),
                                                  Theme::inkSecondary, 2, parent));
    }
    for (const auto &row : m_model.progress)
        m_modelsColumn->addWidget(progressRow(row, parent));
    if (m_model.installed)
        m_modelsColumn->addWidget(installedLine(*m_model.installed, parent));
    if (m_model.downloading) {
        m_cancel = std::exchange(cancel, nullptr);
        if (!m_cancel) {
            m_cancel = new QuietButton(QStringLiteral("Cancel"), parent);
            connect(m_cancel, &QPushButton::clicked, this, [this] { this->view().services().speechPlan.cancelDownloads(); });
        }
        m_modelsColumn->addWidget(m_cancel, 0, Qt::AlignLeft);
    }
    if (cancel) {
        cancel->hide();
        cancel->deleteLater();
    }
    for (const QString &failure : m_model.failures)
        m_modelsColumn->addWidget(makeCaption(failure, Theme::destructive, parent));
    if (m_model.installHint)  // selectable: the command is there to be copied
        m_modelsColumn->addWidget(new SelectableText(*m_model.installHint, Theme::font(11), Theme::inkFaint, 2, parent));
    if (m_model.downloadButton) {
        m_download = new DarkButton(*m_model.downloadButton, parent);
        connect(m_download, &QPushButton::clicked, this, [this] {
            // Started now, so the store's running mark is up before the next draw; the page
            // follows the download only through what the services publish.
            Task<void> download = this->view().services().speechPlan.downloadMissing();
            (void)download;
        });
        m_modelsColumn->addWidget(m_download, 0, Qt::AlignLeft);
        caption(m_model.degradationTitle ? LanguagesStepModel::continueDegradedText()
                                         : LanguagesStepModel::continueLaterText());
    }
    if (focused)
        handFocusOn(m_cancel, m_download);
}

void LanguagesPage::appear()
{
    OnboardingServices &s = view().services();
    // Models installed or removed while the flow was open count before the page is used.
    s.speechPlan.refresh();
    m_localeRefresh.cancel();
    QPointer<LanguagesPage> self(this);
    m_localeRefresh = spawn([self]() -> Task<void> {
        // A page that went away before the task started may outlive its view until its deferred
        // delete: once it disappeared (which cancels this), its view is not touched.
        if (!self || isTaskCancelled())
            co_return;
        ModelManager &models = self->view().services().modelManager;
        co_await models.refresh();
    });
}

void LanguagesPage::disappear() { m_localeRefresh.cancel(); }

}  // namespace sorvin
