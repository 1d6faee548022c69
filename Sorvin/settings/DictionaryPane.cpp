/*
 * Draws three tab pages over the personal dictionary, its pending suggestions and the learning
 * settings. The pages are built once in the constructor; after that, state flows one way: the
 * lists are copied from the stores, inputs() gathers them with the settings,
 * DictionaryPaneModel::make() turns them into texts and flags, and redraw() puts those on screen.
 * User actions change a store or a setting and do not touch the drawn rows themselves; the drawing
 * follows from a direct reload() or from the change announcement on a later turn. Rows and list
 * items are matched by index, so both must come from the same fetch.
 */
#include "settings/DictionaryPane.h"

#include "cleanup/LocalModelCleanupService.h"
#include "dictation/AppSettings.h"
#include "settings/CaptionText.h"
#include "settings/ChoiceCard.h"
#include "settings/CleanupLevelModel.h"
#include "settings/PaneLayout.h"
#include "settings/PaneServices.h"
#include "settings/PaneTabBar.h"
#include "settings/RoundedTextField.h"
#include "settings/SymbolButton.h"
#include "shell/Styles.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"
#include "stores/DictionaryStore.h"
#include "stores/MiningScheduler.h"
#include "stores/PhoneticIndexStore.h"
#include "stores/TermProposalStore.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace sorvin {
namespace {

// A line of text inside a card, inset like the card's rows.
QWidget *cardText(const QString &text, const QFont &font, const QColor &color, QMargins insets)
{
    // The box has no parent yet, so the caller must place it in a card, which then takes it into
    // its widget tree.
    auto *box = new QWidget();
    stackOn(box, insets)->addWidget(new WrappedText(text, font, color, 0, box));
    return box;
}

// Makes a new widget on each call, because one widget can sit in only one row.
QWidget *arrow() { return new SymbolView(QStringLiteral("arrow.right"), 10, Theme::semibold, Theme::inkTertiary); }

// Writes the setting on `clicked`, which only user action raises, so a later setChecked() from
// redraw() cannot write back. The value is read once here and redraw() keeps it current. The
// setting is held by reference and must outlive the toggle.
AccentToggle *settingSwitch(Published<bool> &setting)
{
    auto *toggle = new AccentToggle();
    toggle->setChecked(setting.get());
    QObject::connect(toggle, &QAbstractButton::clicked, toggle, [&setting](bool on) { setting = on; });
    return toggle;
}

}  // namespace

// The order matters: the pages must exist before setTab() shows one of them, and reload() ends in
// redraw(), which uses the switches, the notice and the field cards that the three builders
// create.
DictionaryPane::DictionaryPane(PaneServices &services, QWidget *parent)
    : PaneScaffold(QStringLiteral("Dictionary"), parent), m_services(services)
{
    QVBoxLayout *content = this->content();
    content->addSpacing(18);
    content->addWidget(new PaneTabBar<DictionaryTab>(
        allCases<DictionaryTab>(), &dictionaryTabTitle,
        Binding<DictionaryTab>{[this] { return m_tab; }, [this](const DictionaryTab &tab) { setTab(tab); }}, this));
    // The slots follow the numeric values of DictionaryTab, since page() casts the tab to an
    // index. Reordering either side alone would show the wrong page.
    m_pages[0] = buildWordsPage();
    m_pages[1] = buildLearningPage();
    m_pages[2] = buildFieldPage();
    for (QWidget *page : m_pages)
        content->addWidget(page);

    // A store change can add or remove rows, so it asks for a fresh fetch and not just a redraw.
    m_subscriptions += m_services.dictionaryStore.objectWillChange.connect([this] { scheduleReload(); });
    m_subscriptions += m_services.proposalStore.objectWillChange.connect([this] { scheduleReload(); });
    // These announce before the change: read them on a later turn, with the lists as they are.
    ObservableObject *redrawOnly[] = {&m_services.settings, &m_services.phoneticIndex, &m_services.localModelCleanup};
    // These three affect only flags, labels and switches, so the copied lists stay as they are and
    // only the drawing is repeated.
    for (ObservableObject *object : redrawOnly)
        m_subscriptions += object->objectWillChange.connect([this] { m_laterRedraw.request(); });
    setTab(DictionaryTab::words);
    reload();
}

QWidget *DictionaryPane::page(DictionaryTab tab) const { return m_pages[static_cast<int>(tab)]; }

void DictionaryPane::setTab(DictionaryTab tab)
{
    m_tab = tab;
    // All pages stay alive and only their visibility changes, so a half-typed word survives a
    // visit to another tab.
    for (DictionaryTab t : allCases<DictionaryTab>())
        page(t)->setVisible(t == tab);
}

// ---- Fetching and drawing --------------------------------------------------------------------

void DictionaryPane::reload()
{
    m_laterReload.ranNow();
    // Both copies are replaced before anything is drawn, because the row builders look up
    // m_entries and m_proposals by the index of the model's rows.
    m_entries = m_services.dictionaryStore.entries();
    m_proposals = m_services.proposalStore.proposals();
    redraw();
}

void DictionaryPane::scheduleReload() { m_laterReload.request(); }

// Mixes the copied lists with setting values read at this moment. The words and suggestions are
// pushed in list order, and make() keeps that order, which is what lets row i stand for
// m_entries[i] or m_proposals[i].
DictionaryPaneModel::Inputs DictionaryPane::inputs() const
{
    DictionaryPaneModel::Inputs in;
    for (const auto &entry : m_entries)
        in.words.push_back({entry->text(), entry->heard(), entry->source()});
    for (const auto &proposal : m_proposals)
        in.suggestions.push_back({proposal->heard(), proposal->text(), proposal->evidenceCount()});
    const AppSettings &settings = m_services.settings;
    in.termMiningEnabled = settings.termMiningEnabled.get();
    in.modelResident = m_services.localModelCleanup.residentState.get();
    in.isLookingNow = m_isLookingNow;
    in.domain = settings.vocabularyDomain.get();
    return in;
}

// Recomputes the whole model and applies it. Only the lists are made anew; the word field lies
// outside them, so its text and focus are not lost when a store or setting changes while the user
// is typing.
void DictionaryPane::redraw()
{
    m_laterRedraw.ranNow();
    m_model = DictionaryPaneModel::make(inputs());

    // The lists are rebuilt whole; the old ones go on a later turn, since a row's own button may
    // be what asked for this.
    auto *words = static_cast<QVBoxLayout *>(m_pages[0]->layout());
    // Null on the first call, from the constructor, when there is nothing to replace.
    if (m_lists) {
        // Taken out of the layout and hidden at once, because deleteLater() leaves the old lists
        // alive until control returns to the event loop and they would otherwise show beside the
        // new ones.
        words->removeWidget(m_lists);
        m_lists->hide();
        m_lists->deleteLater();
    }
    m_lists = buildLists();
    words->addWidget(m_lists);

    const AppSettings &settings = m_services.settings;
    {
        // setChecked() emits `toggled` when the state changes; blocking it keeps a value that is
        // merely being displayed from looking like user input to a listener.
        const QSignalBlocker a(m_autoLearnSwitch), b(m_miningSwitch);
        m_autoLearnSwitch->setChecked(settings.autoLearnEnabled.get());
        m_miningSwitch->setChecked(settings.termMiningEnabled.get());
    }
    // Follows the background learning setting: the row disappears together with the suggestions
    // when that learning is off.
    m_forgetRow->setVisible(m_model.showsSuggestions);

    m_offNotice->setVisible(m_model.showsLearningOffNotice);
    // Cards and model share one order, the one in which buildFieldPage() appended them, so index i
    // means the same field on both sides.
    for (std::size_t i = 0; i < m_fieldCards.size(); ++i)
        m_fieldCards[i]->setSelected(m_model.fieldCards[i].isSelected);
}

// ---- Words -----------------------------------------------------------------------------------

QWidget *DictionaryPane::buildWordsPage()
{
    // Holds only the fixed upper part. redraw() appends the lists to this page's layout and casts
    // it to QVBoxLayout, so the layout must stay of that type and the lists must stay its last
    // item.
    auto *page = new QWidget(this);
    QVBoxLayout *layout = stackOn(page);
    layout->addSpacing(20);

    auto *card = new SettingsCard(page);
    auto *inner = new QWidget(card);
    QVBoxLayout *stack = stackOn(inner, {18, 15, 18, 15}, 10);
    stack->addWidget(new CaptionText(
        QStringLiteral("Names and words the AI cleanup should always spell correctly (e.g. product names, people, places)."),
        Theme::inkSecondary, inner));
    auto *row = new QHBoxLayout();
    row->setSpacing(10);
    auto *field = new RoundedTextField(QStringLiteral("Add a word\u2026"), 13, inner);
    m_wordField = field->lineEdit();
    m_wordField->setAccessibleName(QStringLiteral("Add a word"));
    m_addButton = new DarkButton(QStringLiteral("Add"), inner);
    // The field starts empty and textChanged has not fired yet, so the disabled state has to be
    // set by hand.
    m_addButton->setEnabled(false);
    row->addWidget(field, 1, Qt::AlignVCenter);
    row->addWidget(m_addButton, 0, Qt::AlignVCenter);
    stack->addLayout(row);
    card->addWidget(inner);
    layout->addWidget(card);

    // Runs on programmatic changes too: when addWord() clears the field, this disables the button
    // again.
    connect(m_wordField, &QLineEdit::textChanged, this,
            [this](const QString &typed) { m_addButton->setEnabled(DictionaryPaneModel::canAdd(typed)); });
    connect(m_wordField, &QLineEdit::returnPressed, this, [this] { addWord(); });
    connect(m_addButton, &QPushButton::clicked, this, [this] { addWord(); });
    return page;
}

QWidget *DictionaryPane::buildLists()
{
    // These pointers belong to the lists being replaced and would dangle once those are deleted.
    // Clearing them first also leaves the look-now button null when no suggestions card is built.
    m_deleteButtons.clear();
    m_acceptButtons.clear();
    m_dismissButtons.clear();
    m_lookNowButton = nullptr;

    // Created without a parent; redraw() adds it to the words page's layout, which makes the page
    // its parent.
    auto *lists = new QWidget();
    QVBoxLayout *layout = stackOn(lists);
    if (m_model.showsSuggestions) {
        layout->addWidget(new Eyebrow(m_model.suggestionsHeading, lists));
        layout->addWidget(suggestionsCard());
    }
    layout->addWidget(new Eyebrow(QStringLiteral("Words"), lists));
    layout->addWidget(wordListCard());
    return lists;
}

QWidget *DictionaryPane::wordListCard()
{
    auto *card = new SettingsCard();
    if (m_model.wordRows.empty())
        card->addWidget(cardText(QStringLiteral("No dictionary entries yet."), Theme::font(13), Theme::inkSecondary, {18, 13, 18, 13}));
    // With no rows the loop does nothing and the text above is the card's whole content.
    for (std::size_t i = 0; i < m_model.wordRows.size(); ++i)
        card->addRow(entryRow(m_entries[i], m_model.wordRows[i]));
    return card;
}

// A row grows with what is known about the word. A plain typed word shows only its text, while one
// learned from a correction shows the mark, the heard form, an arrow and then the text.
QWidget *DictionaryPane::entryRow(const std::shared_ptr<DictionaryEntry> &entry, const DictionaryPaneModel::WordRow &model)
{
    auto *row = new QWidget();
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(18, 11, 18, 11);
    line->setSpacing(8);
    if (model.markTooltip) {
        auto *mark = new SymbolView(QStringLiteral("sparkles"), 11, QFont::Normal, Theme::accent, row);
        mark->setToolTip(*model.markTooltip);
        line->addWidget(mark, 0, Qt::AlignVCenter);
    }
    if (model.heard) {
        line->addWidget(styledLabel(*model.heard, Theme::font(13), Theme::inkSecondary, row), 0, Qt::AlignVCenter);
        line->addWidget(arrow(), 0, Qt::AlignVCenter);
    }
    line->addWidget(styledLabel(model.text, Theme::font(13, Theme::medium), Theme::ink, row), 0, Qt::AlignVCenter);
    line->addStretch(1);
    auto *trash = new SymbolButton(QStringLiteral("trash"), 12, QFont::Normal, Theme::inkTertiary, row);
    // The button is only an icon, so assistive tools need a name; including the word tells the
    // rows apart.
    trash->setAccessibleName(QStringLiteral("Delete ") + model.text);
    line->addWidget(trash, 0, Qt::AlignVCenter);
    // The row's own entry, not one found again by its text: two entries may share a text.
    connect(trash, &QAbstractButton::clicked, this, [this, entry] { deleteEntry(entry); });
    m_deleteButtons.push_back(trash);
    return row;
}

// Reloads directly so that the new word appears at once, without waiting for the later turn that
// the store's announcement asks for.
void DictionaryPane::addWord()
{
    (void)m_services.dictionaryStore.add(m_wordField->text(), DictionaryEntry::Source::manual);
    m_wordField->clear();
    reload();
}

// `entry` may refer to the copy held in the trash button's click handler. It stays valid through
// reload() because the old row is only scheduled for deletion, not destroyed here.
void DictionaryPane::deleteEntry(const std::shared_ptr<DictionaryEntry> &entry)
{
    m_services.dictionaryStore.remove(entry);
    reload();
}

// ---- Suggestions -----------------------------------------------------------------------------

QWidget *DictionaryPane::suggestionsCard()
{
    auto *card = new SettingsCard();
    if (m_model.suggestionRows.empty())
        card->addWidget(cardText(QStringLiteral("No suggestions yet. Sorvin needs to hear a term go wrong in about four "
                                                "dictations before it asks."),
                                 Theme::font(13), Theme::inkSecondary, {18, 13, 18, 13}));
    for (std::size_t i = 0; i < m_model.suggestionRows.size(); ++i) {
        // Dividers go between suggestions only: three rows get two, a single row none.
        if (i > 0)
            card->addWidget(new CardDivider(card));
        card->addWidget(proposalRow(m_proposals[i], m_model.suggestionRows[i]));
    }
    // Made anew with every redraw, so its label and enabled state need no separate updating. While
    // a pass runs it is disabled, which keeps a second click from starting another.
    m_lookNowButton = new QuietButton(m_model.lookNowLabel);
    m_lookNowButton->setEnabled(m_model.lookNowEnabled);
    connect(m_lookNowButton, &QPushButton::clicked, this, [this] { lookForTermsNow(); });
    card->addWidget(new SettingsRow(QStringLiteral("Look for terms now"), m_model.lookNowSubtitle, m_lookNowButton, card));
    return card;
}

QWidget *DictionaryPane::proposalRow(const std::shared_ptr<TermProposal> &proposal, const DictionaryPaneModel::SuggestionRow &model)
{
    auto *row = new QWidget();
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(18, 9, 18, 9);
    line->setSpacing(8);
    line->addWidget(new SymbolView(QStringLiteral("lightbulb"), 11, QFont::Normal, Theme::accent, row), 0, Qt::AlignVCenter);
    line->addWidget(styledLabel(model.heard, Theme::font(13), Theme::inkSecondary, row), 0, Qt::AlignVCenter);
    line->addWidget(arrow(), 0, Qt::AlignVCenter);
    line->addWidget(styledLabel(model.text, Theme::font(13, Theme::medium), Theme::ink, row), 0, Qt::AlignVCenter);
    line->addWidget(styledLabel(model.evidence, Theme::font(11), Theme::inkTertiary, row), 0, Qt::AlignVCenter);
    line->addStretch(1);
    auto *accept = new DarkButton(QStringLiteral("Accept"), row);
    auto *dismiss = new QuietButton(QStringLiteral("Dismiss"), false, row);
    line->addWidget(accept, 0, Qt::AlignVCenter);
    line->addWidget(dismiss, 0, Qt::AlignVCenter);
    // The handlers share ownership of the proposal, so the object is still there to be asked
    // isDeleted() even if the store has let go of it before the click.
    connect(accept, &QPushButton::clicked, this, [this, proposal] { acceptProposal(proposal); });
    connect(dismiss, &QPushButton::clicked, this, [this, proposal] { dismissProposal(proposal); });
    m_acceptButtons.push_back(accept);
    m_dismissButtons.push_back(dismiss);
    return row;
}

void DictionaryPane::acceptProposal(const std::shared_ptr<TermProposal> &proposal)
{
    // A mining pass may have settled it since the list was fetched.
    if (!proposal || proposal->isDeleted())
        return;
    (void)m_services.proposalStore.accept(proposal);
    reload();
}

void DictionaryPane::dismissProposal(const std::shared_ptr<TermProposal> &proposal)
{
    // The same check as in acceptProposal(): the row clicked may have been drawn before the
    // proposal was settled elsewhere.
    if (!proposal || proposal->isDeleted())
        return;
    m_services.proposalStore.dismiss(proposal);
    reload();
}

// Sets the flag and redraws before the pass is started, so the button already reads "Looking…" and
// is disabled while the pass is under way.
void DictionaryPane::lookForTermsNow()
{
    m_isLookingNow = true;
    redraw();
    // The pass runs to its end even when the pane is gone; then it only finds no pane to tell.
    MiningScheduler *scheduler = &m_services.miningScheduler;
    // QPointer turns null when the pane is destroyed. The scheduler is captured separately because
    // the coroutine must not reach it through a pane that may be gone, and it has to outlive the
    // pass.
    QPointer<DictionaryPane> self(this);
    (void)spawn([scheduler, self]() -> Task<void> {
        co_await scheduler->runPass(true);
        if (!self)
            co_return;
        // Cleared before the reload, whose redraw then offers the button again. A full reload is
        // used because the pass may have changed words and suggestions.
        self->m_isLookingNow = false;
        self->reload();
    });
}

// ---- Learning --------------------------------------------------------------------------------

QWidget *DictionaryPane::buildLearningPage()
{
    auto *page = new QWidget(this);
    QVBoxLayout *layout = stackOn(page);
    layout->addSpacing(20);
    auto *card = new SettingsCard(page);
    AppSettings &settings = m_services.settings;
    const QString model = QString::fromLatin1(kLocalModelDisplayName);

    m_autoLearnSwitch = settingSwitch(settings.autoLearnEnabled);
    card->addRow(new SettingsRow(QStringLiteral("Learn from corrections"),
                                 QStringLiteral("Sorvin briefly re-reads the text it just pasted to notice your corrections. "
                                                "This happens only in the field Sorvin pasted into, only for a minute, entirely "
                                                "on this computer \u2014 nothing is sent, and only the words you "
                                                "correct are kept, in your dictionary."),
                                 m_autoLearnSwitch, card));
    // A click here writes the setting, whose announcement requests a later redraw; that redraw
    // then shows or hides the suggestions, the forget row and the notice on the field page.
    m_miningSwitch = settingSwitch(settings.termMiningEnabled);
    card->addRow(new SettingsRow(
        QStringLiteral("Learn terms in the background"),
        QStringLiteral("Sorvin notices phrases the recognizer keeps getting wrong \u2014 \u201Csea sharp\u201D, \u201Ccuber "
                       "netes\u201D \u2014 and asks the ") +
            model +
            QStringLiteral(" cleanup model to name them while you are not dictating. Terms from your field \u2014 pick it on "
                           "the Your field tab \u2014 are added as dictionary words; everything else waits for your OK on the "
                           "Words tab. Only phonetic keys, counts and one short example phrase per term are kept \u2014 never "
                           "whole transcripts \u2014 and the model is only used when it is already loaded."),
        m_miningSwitch, card));

    // Wraps the divider together with the row, so that one setVisible() hides both and no stray
    // line remains at the card's end.
    m_forgetRow = new QWidget(card);
    QVBoxLayout *forget = stackOn(m_forgetRow);
    forget->addWidget(new CardDivider(m_forgetRow));
    m_forgetButton = new QuietButton(QStringLiteral("Forget"), true);
    forget->addWidget(new SettingsRow(QStringLiteral("Forget heard phrases"),
                                      QStringLiteral("Wipes what background learning has heard so far \u2014 the phonetic "
                                                     "keys, counts and example phrases. Dictionary words and pending "
                                                     "suggestions stay."),
                                      m_forgetButton, m_forgetRow));
    card->addWidget(m_forgetRow);
    connect(m_forgetButton, &QPushButton::clicked, this, [this] { forgetHeardPhrases(); });
    layout->addWidget(card);
    return page;
}

// Touches only the phonetic index, not the two stores behind the lists, so no reload is needed;
// the index's own announcement asks for a redraw.
void DictionaryPane::forgetHeardPhrases() { m_services.phoneticIndex.reset(); }

// ---- Your field ------------------------------------------------------------------------------

QWidget *DictionaryPane::buildFieldPage()
{
    auto *page = new QWidget(this);
    QVBoxLayout *layout = stackOn(page);
    layout->addSpacing(16);
    layout->addWidget(new CaptionText(
        QStringLiteral("Your field decides which terms background learning trusts enough to add to the dictionary by itself: "
                       "a repeated mis-hearing that matches the field's bundled word list is added automatically, everything "
                       "else waits for your OK on the Words tab. The lists ship with the app \u2014 nothing is downloaded."),
        Theme::inkFaint, page));

    // The spacing sits inside the notice, so hiding it removes the gap as well. redraw() decides
    // its visibility.
    m_offNotice = new QWidget(page);
    QVBoxLayout *notice = stackOn(m_offNotice);
    notice->addSpacing(14);
    auto *card = new SettingsCard(m_offNotice);
    auto *inset = new QWidget(card);
    stackOn(inset, {18, 12, 18, 12})
        ->addWidget(new CaptionText(QStringLiteral("Background learning is off, so the field has no effect yet \u2014 turn on "
                                                   "\u201CLearn terms in the background\u201D under Learning."),
                                    Theme::warning, inset));
    card->addWidget(inset);
    notice->addWidget(card);
    layout->addWidget(m_offNotice);

    // Made from default inputs just for the card texts, which do not depend on them. The selection
    // it carries is provisional, and the constructor's first redraw() replaces it with the stored
    // field.
    const DictionaryPaneModel model = DictionaryPaneModel::make({});
    // Two rows of three: 0 gives cards 0 to 2 and 3 gives cards 3 to 5. Another number of fields
    // needs a change here too.
    for (int first : {0, 3}) {
        layout->addSpacing(14);
        auto *row = new QHBoxLayout();
        row->setSpacing(14);
        for (int i = first; i < first + 3; ++i) {
            const DictionaryPaneModel::FieldCard &f = model.fieldCards[std::size_t(i)];
            // Copied by value, since `f` refers into the local model, which is gone by the time a
            // card is clicked.
            const VocabularyDomain domain = f.domain;
            Published<VocabularyDomain> &setting = m_services.settings.vocabularyDomain;
            // The click only stores the domain; the selected look moves to the new card in the
            // redraw that the settings announcement requests.
            auto *choice = new ChoiceCard({f.isSelected, f.title, f.example, DictionaryPaneModel::kExampleMinHeight, f.description,
                                           [&setting, domain] { setting = domain; }},
                                          page);
            choice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // equal thirds of the row
            row->addWidget(choice, 1);  // cards of a row share its height
            m_fieldCards.push_back(choice);
        }
        layout->addLayout(row);
    }
    return page;
}

}  // namespace sorvin
