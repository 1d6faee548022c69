/*
 * Builds the per-app rules card once, then swaps its rows whenever a different model arrives. The
 * constructor lays out the caption, an empty row holder and the add section; show() fills the
 * holder, so there are no rows before its first call. Edits leave through the callbacks in
 * m_actions, and the rows change only when show() brings a new model. m_added carries the id of a
 * rule added by keyboard from the Add press to the rebuild that makes its row.
 */
#include "settings/AppRulesTab.h"

#include "settings/AppRuleAddSection.h"
#include "settings/CaptionText.h"
#include "shell/FocusHandover.h"
#include "shell/Styles.h"
#include "shell/Theme.h"

#include <QVBoxLayout>

namespace sorvin {

AppRulesTab::AppRulesTab(AppRuleDraft &draft, Actions actions, QWidget *parent)
    : QWidget(parent), m_actions(std::move(actions)), m_rowsHost(new QVBoxLayout())
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(20);

    auto *card = new SettingsCard(this);
    auto *captionBox = new QWidget(card);
    auto *captionInset = new QVBoxLayout(captionBox);
    captionInset->setContentsMargins(18, 12, 18, 12);
    captionInset->addWidget(new CaptionText(
        QStringLiteral("Pick the writing tone, how much cleanup Sorvin applies and which language dictations paste in "
                       "for a specific app. Apps not listed follow the detected tone and the level on the Level tab, and "
                       "paste as spoken."),
        Theme::inkFaint, captionBox));
    card->addWidget(captionBox);
    card->addWidget(new CardDivider(card));

    auto *rowsHolder = new QWidget(card);
    m_rowsHost->setContentsMargins(0, 0, 0, 0);
    m_rowsHost->setSpacing(0);
    rowsHolder->setLayout(m_rowsHost);
    card->addWidget(rowsHolder);

    auto *addBox = new QWidget(card);
    auto *addInset = new QVBoxLayout(addBox);
    addInset->setContentsMargins(18, 14, 18, 14);
    // The draft is captured by reference, so it must outlive the add section. Its id is noted
    // before addDraft runs, since show() reads and clears that id.
    const auto addDraft = [this, &draft] {
        // The pressed Add goes disabled: a keyboard focus on it moves to the new rule's row.
        if (FocusHandover::isIn(m_add))
            m_added = draft.resolvedBundleId();
        if (m_actions.addDraft)
            m_actions.addDraft();
    };
    m_add = new AppRuleAddSection(draft, m_actions.runningApps, addDraft, m_model.globalLevel, addBox);
    addInset->addWidget(m_add);
    card->addWidget(addBox);
    column->addWidget(card);
}

AppRuleRow *AppRulesTab::row(const QString &bundleId) const
{
    for (AppRuleRow *r : m_rows)
        if (r->rule().bundleId == bundleId)
            return r;
    return nullptr;
}

void AppRulesTab::show(const AppRulesModel &model)
{
    m_add->setGlobalLevel(model.globalLevel);
    // m_shown lets the first call through even when its model equals the default-built m_model.
    if (m_shown && model == m_model)
        return;
    m_shown = true;
    m_model = model;

    // The old rows may hold the menu whose choice got us here: they go once it is done.
    if (m_rowsBox) {
        m_rowsBox->hide();
        m_rowsHost->removeWidget(m_rowsBox);
        m_rowsBox->deleteLater();
    }
    // The old rows live until the event loop deletes them, so their pointers leave the list now
    // and row() cannot return one.
    m_rows.clear();
    m_rowsBox = new QWidget(this);
    auto *stack = new QVBoxLayout(m_rowsBox);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    for (const AppRule &rule : model.rules) {
        auto *r = new AppRuleRow(rule, model, m_actions.edits, m_rowsBox);
        m_rows.push_back(r);
        stack->addWidget(r);
        stack->addWidget(new CardDivider(m_rowsBox));
    }
    m_rowsHost->addWidget(m_rowsBox);
    // row() gives null when the model lacks the new rule. The id is dropped either way, so a later
    // rebuild does not pull the focus.
    if (AppRuleRow *added = m_added.isEmpty() ? nullptr : row(m_added))
        FocusHandover::giveTo(added);
    m_added.clear();
}

}  // namespace sorvin
