#pragma once

#include "platform/Published.h"
#include "settings/DictionaryPaneModel.h"
#include "settings/LaterTurn.h"
#include "settings/PaneScaffold.h"

#include <memory>
#include <vector>

class QAbstractButton;
class QLineEdit;
class QPushButton;

namespace sorvin {

class AccentToggle;
class ChoiceCard;
class DictionaryEntry;
class TermProposal;
struct PaneServices;

// The Dictionary pane: the personal dictionary's words with the suggestions of background
// learning (Words), the two learning switches (Learning) and the vocabulary field (Your field).
// It keeps copies of the word and suggestion lists, fetched when shown, after each of its own
// actions and on a later turn after every change the two stores announce.
class DictionaryPane : public PaneScaffold {
public:
    explicit DictionaryPane(PaneServices &services, QWidget *parent = nullptr);

    DictionaryTab tab() const { return m_tab; }
    void setTab(DictionaryTab tab);

    void reload();
    void scheduleReload();
    void addWord();
    void deleteEntry(const std::shared_ptr<DictionaryEntry> &entry);
    void acceptProposal(const std::shared_ptr<TermProposal> &proposal);
    void dismissProposal(const std::shared_ptr<TermProposal> &proposal);
    void lookForTermsNow();
    void forgetHeardPhrases();

    bool isLookingNow() const { return m_isLookingNow; }
    const std::vector<std::shared_ptr<DictionaryEntry>> &entries() const { return m_entries; }
    const std::vector<std::shared_ptr<TermProposal>> &proposals() const { return m_proposals; }
    const DictionaryPaneModel &model() const { return m_model; }

    QWidget *page(DictionaryTab tab) const;
    QLineEdit *wordField() const { return m_wordField; }
    QPushButton *addButton() const { return m_addButton; }
    // The buttons of the rows drawn now, in row order; the look-now button is null while the
    // suggestions are hidden.
    const std::vector<QAbstractButton *> &deleteButtons() const { return m_deleteButtons; }
    const std::vector<QPushButton *> &acceptButtons() const { return m_acceptButtons; }
    const std::vector<QPushButton *> &dismissButtons() const { return m_dismissButtons; }
    QPushButton *lookNowButton() const { return m_lookNowButton; }
    AccentToggle *autoLearnSwitch() const { return m_autoLearnSwitch; }
    AccentToggle *miningSwitch() const { return m_miningSwitch; }
    QWidget *forgetRow() const { return m_forgetRow; }
    QPushButton *forgetButton() const { return m_forgetButton; }
    QWidget *learningOffNotice() const { return m_offNotice; }
    const std::vector<ChoiceCard *> &fieldCards() const { return m_fieldCards; }

private:
    void redraw();
    DictionaryPaneModel::Inputs inputs() const;
    QWidget *buildWordsPage();
    QWidget *buildLearningPage();
    QWidget *buildFieldPage();
    QWidget *buildLists();
    QWidget *suggestionsCard();
    QWidget *wordListCard();
    QWidget *entryRow(const std::shared_ptr<DictionaryEntry> &entry, const DictionaryPaneModel::WordRow &row);
    QWidget *proposalRow(const std::shared_ptr<TermProposal> &proposal, const DictionaryPaneModel::SuggestionRow &row);

    PaneServices &m_services;
    DictionaryTab m_tab = DictionaryTab::words;
    std::vector<std::shared_ptr<DictionaryEntry>> m_entries;
    std::vector<std::shared_ptr<TermProposal>> m_proposals;
    bool m_isLookingNow = false;
    DictionaryPaneModel m_model;

    QWidget *m_pages[3] = {};
    QLineEdit *m_wordField = nullptr;
    QPushButton *m_addButton = nullptr;
    QWidget *m_lists = nullptr;
    std::vector<QAbstractButton *> m_deleteButtons;
    std::vector<QPushButton *> m_acceptButtons;
    std::vector<QPushButton *> m_dismissButtons;
    QPushButton *m_lookNowButton = nullptr;
    AccentToggle *m_autoLearnSwitch = nullptr;
    AccentToggle *m_miningSwitch = nullptr;
    QWidget *m_forgetRow = nullptr;
    QPushButton *m_forgetButton = nullptr;
    QWidget *m_offNotice = nullptr;
    std::vector<ChoiceCard *> m_fieldCards;

    LaterTurn m_laterReload{this, [this] { reload(); }};
    LaterTurn m_laterRedraw{this, [this] { redraw(); }};
    SubscriptionBag m_subscriptions;
};

}  // namespace sorvin
