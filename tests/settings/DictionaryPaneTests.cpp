/*
 * Tests the dictionary settings in two layers. The model tests give plain inputs to
 * DictionaryPaneModel and read back the texts, flags and rows it derives, with no widget or store.
 * The pane tests build a DictionaryPane on a SettingsRig, act through its controls or change the
 * rig's stores directly, then check both the widgets and what was stored. What the pane does
 * itself shows at once, whereas a change from elsewhere needs settle before the pane is read. The
 * last test compares drawn pages with golden images.
 */
#include "settings/DictionaryPane.h"

#include "PaneTestHelpers.h"
#include "settings/ChoiceCard.h"
#include "settings/SettingsRig.h"
#include "shell/Styles.h"
#include "shell/WindowLook.h"
#include "stores/LearnedPairTombstone.h"
#include "stores/PhoneticNGram.h"
#include "support/GoldenImage.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

using Model = DictionaryPaneModel;
using Source = DictionaryEntry::Source;

const QString kMinedTip = QStringLiteral("Learned in the background from repeated mis-hearings");
const QString kCorrectionTip = QStringLiteral("Learned from a correction");

// The tooltip follows the source, with one exception: a word that has a heard form but reads
// manual gets the correction tip. So a manual word with no heard form has no tooltip, and the same
// source with "cute" as its heard form has one.
TEST(DictionaryPaneModel, AWordShowsItsMarkAndHeardFormByHowItWasLearned)
{
    const struct {
        const char *name;
        Model::Word word;
        std::optional<QString> tooltip;
    } cases[] = {
        {"typed by hand", {QStringLiteral("Acme"), std::nullopt, Source::manual}, std::nullopt},
        {"a correction", {QStringLiteral("kubectl"), QStringLiteral("cube control"), Source::corrected}, kCorrectionTip},
        {"mined, no heard form", {QStringLiteral("nginx"), std::nullopt, Source::mined}, kMinedTip},
        {"mined pair", {QStringLiteral("C#"), QStringLiteral("sea sharp"), Source::mined}, kMinedTip},
        {"a pair whose source reads manual", {QStringLiteral("Qt"), QStringLiteral("cute"), Source::manual}, kCorrectionTip},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The row is compared as tooltip, heard form and text, so a heard form dropped or swapped
        // with the word fails too.
        EXPECT_EQ(Model::wordRow(c.word), (Model::WordRow{c.tooltip, c.word.heard, c.word.text}));
    }
}

TEST(DictionaryPaneModel, OnlySpacesAndTabsLeaveAddDisabled)
{
    // The no-break space is the telling row: it looks blank but is neither a space nor a tab, so
    // it counts as something to add.
    const std::pair<const char *, bool> cases[] = {{"", false}, {"   ", false}, {"\t \t", false}, {" x ", true}, {"\u00A0", true}};
    for (const auto &[typed, enabled] : cases)
        EXPECT_EQ(Model::canAdd(QString::fromUtf8(typed)), enabled) << typed;
}

TEST(DictionaryPaneModel, SuggestionsHeadingAndTheLookNowRow)
{
    const QString needsModel =
        QStringLiteral("Needs the Qwen3 4B model loaded \u2014 select it under Cleanup and give it a moment.");
    const QString runsPass =
        QStringLiteral("Runs a pass over what you have dictated so far instead of waiting for a quiet moment.");
    // Three rules are crossed here. The heading carries a count only above zero, the label depends
    // on looking alone, and the button needs a resident model and no pass under way. In the last
    // row, with no model but a pass running, the label reads "Looking…" while the subtitle still
    // asks for the model.
    const struct {
        int proposals;
        bool resident, looking;
        const char *heading;
        const char *label;
        bool enabled;
        QString subtitle;
    } cases[] = {
        {0, true, false, "Suggested words", "Look now", true, runsPass},
        {3, true, false, "Suggested words (3)", "Look now", true, runsPass},
        {12, true, true, "Suggested words (12)", "Looking\u2026", false, runsPass},
        {1, false, false, "Suggested words (1)", "Look now", false, needsModel},
        {1, false, true, "Suggested words (1)", "Looking\u2026", false, needsModel},
    };
    for (const auto &c : cases) {
        // Inputs are built afresh for each row, so suggestions do not pile up from one row to the
        // next.
        Model::Inputs in;
        for (int i = 0; i < c.proposals; ++i)
            in.suggestions.push_back({QStringLiteral("heard"), QStringLiteral("Term"), 1000 + i});
        in.termMiningEnabled = true;
        in.modelResident = c.resident;
        in.isLookingNow = c.looking;
        const Model m = Model::make(in);
        SCOPED_TRACE(c.heading);
        EXPECT_EQ(m.suggestionsHeading, QString::fromUtf8(c.heading));
        EXPECT_EQ(m.lookNowLabel, QString::fromUtf8(c.label));
        EXPECT_EQ(m.lookNowEnabled, c.enabled);
        EXPECT_EQ(m.lookNowSubtitle, c.subtitle);
    }
    // Four digits are the shortest number that a locale could group, as in 1,234.
    Model::Inputs in;
    in.suggestions.push_back({QStringLiteral("sea sharp"), QStringLiteral("C#"), 1234});
    EXPECT_EQ(Model::make(in).suggestionRows.front().evidence, QStringLiteral("heard 1234\u00D7"));  // no grouping
}

TEST(DictionaryPaneModel, TheChosenFieldIsTheOneSelectedCard)
{
    // Mining is left at its default here, which the notice check below relies on: it expects the
    // notice first and then its absence once mining is switched on.
    Model::Inputs in;
    in.domain = VocabularyDomain::legal;
    const Model m = Model::make(in);
    // Collects every selected title instead of looking at one card, so a second selected card
    // fails the test as well as a missing one.
    std::vector<QString> selected;
    for (const Model::FieldCard &card : m.fieldCards) {
        if (card.isSelected)
            selected.push_back(card.title);
    }
    EXPECT_EQ(selected, std::vector<QString>{QStringLiteral("Legal")});
    EXPECT_EQ(m.fieldCards[1].example,
              QStringLiteral("cube control \u2192 kubectl \u00B7 engine x \u2192 nginx \u00B7 sea sharp \u2192 C#"));
    EXPECT_TRUE(m.showsLearningOffNotice);
    in.termMiningEnabled = true;
    EXPECT_FALSE(Model::make(in).showsLearningOffNotice);
}

// ---- The pane ----------------------------------------------------------------------------------

class DictionaryPaneTest : public ::testing::Test {
protected:
    // Lets a derived fixture ask for a store on disk; the rig needs to know when it is built,
    // before any test body runs.
    explicit DictionaryPaneTest(SettingsRig::Store store = SettingsRig::Store::inMemory) : rig(store) {}

    QStringList wordTexts(const DictionaryPane &pane) const
    {
        QStringList out;
        for (const auto &entry : pane.entries())
            out << entry->text();
        return out;
    }
    // The ASSERT inside ends only this helper, not the calling test. The tests that use it
    // therefore also check the number of proposals.
    void propose(const char *heard, const char *text, int evidence = 4)
    {
        ASSERT_TRUE(rig.proposals->record(QString::fromUtf8(heard), QString::fromUtf8(text), PhoneticLanguage::english,
                                          ToneCategory::other, evidence, QString::fromUtf8(heard)));
        rig.clock.advanceSeconds(1);  // a later creation date: the newest is listed first
    }
    // Submits with Return; the button is a separate way in and is clicked explicitly where it
    // matters.
    void type(DictionaryPane &pane, const QString &text)
    {
        pane.wordField()->setText(text);
        pressReturn(pane.wordField());
    }

    // Must come before services, which is made from it while the fixture is being built.
    SettingsRig rig;
    PaneServices services = rig.services();
};

// Writes to the store and the settings behind the pane's back. Each change is followed by settle
// before the pane is expected to show it.
TEST_F(DictionaryPaneTest, ChangesFromElsewhereShowOnALaterTurnWithoutAClick)
{
    DictionaryPane pane(services);
    EXPECT_TRUE(shownTexts(pane).contains(QStringLiteral("No dictionary entries yet.")));

    ASSERT_TRUE(rig.dictionary->learn(QStringLiteral("cube control"), QStringLiteral("kubectl"), Source::corrected));
    EXPECT_TRUE(pane.entries().empty());  // never fetched inside the store's own operation
    settle();
    EXPECT_EQ(wordTexts(pane), QStringList{QStringLiteral("kubectl")});
    // A snapshot taken while mining is still off; the check that the suggestions heading is
    // missing relies on that.
    const QStringList shown = shownTexts(pane);
    EXPECT_TRUE(shown.contains(QStringLiteral("cube control")));
    EXPECT_FALSE(shown.contains(QStringLiteral("No dictionary entries yet.")));

    // A setting redraws with the lists as they are; the suggestions come with background learning.
    EXPECT_FALSE(shown.contains(QStringLiteral("SUGGESTED WORDS")));
    pane.setTab(DictionaryTab::learning);
    // The learning tab is open by now, so the row is missing because mining is off and not because
    // its page is covered.
    EXPECT_FALSE(pane.forgetRow()->isVisibleTo(&pane));
    rig.settings->termMiningEnabled = true;
    settle();
    EXPECT_TRUE(pane.forgetRow()->isVisibleTo(&pane));
    pane.setTab(DictionaryTab::words);
    EXPECT_TRUE(shownTexts(pane).contains(QStringLiteral("SUGGESTED WORDS")));
    // Asked relative to its own page, because the words tab is the open one. Relative to the pane,
    // the answer would also depend on which tab is showing.
    EXPECT_FALSE(pane.learningOffNotice()->isVisibleTo(pane.page(DictionaryTab::field)));
}

// Five words go in and four stay. The padded first one is trimmed, the second then equals it and
// is dropped, and the third differs in its capital and is kept. "Item 10" and "Item 2" make four.
TEST_F(DictionaryPaneTest, AddingTrimsIgnoresExactDuplicatesAndAlwaysEmptiesTheField)
{
    DictionaryPane pane(services);
    pane.wordField()->setText(QStringLiteral("  \t "));
    EXPECT_FALSE(pane.addButton()->isEnabled());
    pressReturn(pane.wordField());  // Return is not guarded by the button
    EXPECT_TRUE(pane.wordField()->text().isEmpty());
    EXPECT_TRUE(pane.entries().empty());

    type(pane, QStringLiteral("  Sorvin  "));
    type(pane, QStringLiteral("Sorvin"));
    type(pane, QStringLiteral("sorvin"));
    pane.wordField()->setText(QStringLiteral("Item 10"));
    EXPECT_TRUE(pane.addButton()->isEnabled());
    // The one addition made through the button; the others use Return, and both ways must leave
    // the field empty.
    pane.addButton()->click();
    type(pane, QStringLiteral("Item 2"));
    EXPECT_TRUE(pane.wordField()->text().isEmpty());
    EXPECT_FALSE(pane.addButton()->isEnabled());
    // Numbers by value and capitals beside small letters (their order among themselves is the
    // collation's).
    const QStringList words = wordTexts(pane);
    ASSERT_EQ(words.size(), 4);
    EXPECT_EQ(words.mid(0, 2), (QStringList{QStringLiteral("Item 2"), QStringLiteral("Item 10")}));
    EXPECT_EQ(QStringList(words.mid(2)).join(u' ').toLower(), QStringLiteral("sorvin sorvin"));
    EXPECT_TRUE(words.contains(QStringLiteral("Sorvin")) && words.contains(QStringLiteral("sorvin")));
}

// Puts the store in a file, which entriesOnDisk needs because it opens the rig's store path a
// second time.
class DictionaryPaneOnDiskTest : public DictionaryPaneTest {
protected:
    DictionaryPaneOnDiskTest() : DictionaryPaneTest(SettingsRig::Store::onDisk) {}

    // What another program opening the store file would find.
    std::vector<std::pair<QString, std::optional<QString>>> entriesOnDisk() const
    {
        // A second container does not share the pane's context, so a deletion that was made in
        // memory but never saved would still show up here.
        auto reopened = ModelContainer::open(rig.storePath(), storeRecordTypes());
        EXPECT_TRUE(reopened.ok());
        std::vector<std::pair<QString, std::optional<QString>>> out;
        const auto stored = rowsOrNone(reopened.value()->mainContext().fetch<DictionaryEntry>());
        // Copied into plain strings, because the reopened container ends with this function.
        for (const auto &e : stored)
            out.emplace_back(e->text(), e->heard());
        return out;
    }
};

// Deletion has to work on the pair of heard form and term, not on the term alone. The same pair
// must then be refused when it is learned again, while the other pair stays both stored and
// learnable.
TEST_F(DictionaryPaneOnDiskTest, DeleteRemovesTheRowsOwnEntryFromTheFileAndTheSamePairIsNotLearnedAgain)
{
    // Two pairs that write the same term: deleting one must not take the other.
    ASSERT_TRUE(rig.dictionary->learn(QStringLiteral("akme"), QStringLiteral("Acme"), Source::corrected));
    ASSERT_TRUE(rig.dictionary->learn(QStringLiteral("ack me"), QStringLiteral("Acme"), Source::corrected));
    DictionaryPane pane(services);
    ASSERT_EQ(pane.deleteButtons().size(), 2u);
    // Both rows show the same term, so their order is not assumed; the heard form finds the row to
    // delete.
    const std::size_t doomed = pane.entries()[0]->heard() == QStringLiteral("ack me") ? 0 : 1;
    pane.deleteButtons()[doomed]->click();

    // Read without settle: the pane's own deletion updates its list within the click.
    ASSERT_EQ(pane.entries().size(), 1u);
    EXPECT_EQ(pane.entries()[0]->heard(), QStringLiteral("akme"));
    EXPECT_EQ(entriesOnDisk(), (std::vector<std::pair<QString, std::optional<QString>>>{{QStringLiteral("Acme"), QStringLiteral("akme")}}));
    // learn returns false for the deleted pair, and the next check shows that the tombstone does
    // not cover the other heard form of the same term.
    EXPECT_FALSE(rig.dictionary->learn(QStringLiteral("ack me"), QStringLiteral("Acme"), Source::corrected));
    EXPECT_FALSE(rig.dictionary->isTombstoned(QStringLiteral("akme"), QStringLiteral("Acme")));
}

// Accept and dismiss both take a suggestion off the list, but only accept adds a word. Three
// proposals go to two and then one, while the word list stays at the single accepted word.
TEST_F(DictionaryPaneTest, AcceptMovesASuggestionIntoTheWordsAndDismissTombstonesIt)
{
    rig.settings->termMiningEnabled = true;
    propose("sea sharp", "C#");
    propose("cube control", "kubectl");
    propose("engine x", "nginx");
    // Built after the proposals are recorded, so its first fetch already holds them and no settle
    // is needed.
    DictionaryPane pane(services);
    ASSERT_EQ(pane.proposals().size(), 3u);
    EXPECT_EQ(pane.proposals()[0]->text(), QStringLiteral("nginx"));  // newest first
    EXPECT_TRUE(shownTexts(pane).contains(QStringLiteral("SUGGESTED WORDS (3)")));

    pane.acceptButtons()[0]->click();
    EXPECT_EQ(wordTexts(pane), QStringList{QStringLiteral("nginx")});
    // An accepted suggestion keeps its origin: it is stored as mined, not as typed by hand.
    EXPECT_EQ(pane.entries()[0]->source(), Source::mined);
    ASSERT_EQ(pane.proposals().size(), 2u);

    pane.dismissButtons()[0]->click();  // "kubectl"
    ASSERT_EQ(pane.proposals().size(), 1u);
    EXPECT_TRUE(rig.dictionary->isTombstoned(QStringLiteral("cube control"), QStringLiteral("kubectl")));
    EXPECT_EQ(wordTexts(pane), QStringList{QStringLiteral("nginx")});

    // A proposal settled elsewhere since the fetch is skipped without a store call.
    const auto stale = pane.proposals()[0];
    rig.proposals->dismiss(stale);
    // Counted after the store's own dismissal, so any tombstone from that is included. Only one
    // added by the two pane calls below could change the number.
    const int before = int(rig.container->mainContext().fetch<LearnedPairTombstone>().value().size());
    pane.acceptProposal(stale);
    pane.dismissProposal(stale);
    EXPECT_EQ(int(rig.container->mainContext().fetch<LearnedPairTombstone>().value().size()), before);
    EXPECT_EQ(wordTexts(pane), QStringList{QStringLiteral("nginx")});
}

// Takes the button through its states: disabled without a model, enabled once one is resident,
// disabled during a pass, and back to its first label.
TEST_F(DictionaryPaneTest, LookNowNeedsTheModelAndReadsLookingUntilThePassEnds)
{
    rig.settings->termMiningEnabled = true;
    DictionaryPane pane(services);
    ASSERT_NE(pane.lookNowButton(), nullptr);
    EXPECT_FALSE(pane.lookNowButton()->isEnabled());

    rig.localModelCleanup->residentState = true;
    settle();
    EXPECT_TRUE(pane.lookNowButton()->isEnabled());
    pane.lookNowButton()->click();
    // Checked before the clock runs. The pane says it is looking from the click on, not from when
    // the pass starts.
    EXPECT_TRUE(pane.isLookingNow());
    EXPECT_EQ(pane.lookNowButton()->text(), QStringLiteral("Looking\u2026"));
    EXPECT_FALSE(pane.lookNowButton()->isEnabled());
    // The pass waits on the rig's clock, so nothing moves until it is driven by hand. A refusal
    // has to clear the looking state just as a finished pass would.
    rig.clock.runUntilIdle();  // the scheduler refuses (mining is not wired on here) and returns
    settle();
    EXPECT_FALSE(pane.isLookingNow());
    EXPECT_EQ(pane.lookNowButton()->text(), QStringLiteral("Look now"));
}

// Sets up one heard phrase, one word and one suggestion, so forgetting has something to wipe and
// two things it must leave alone.
TEST_F(DictionaryPaneTest, ForgetWipesTheHeardPhrasesOnlyAndTheSwitchesWriteTheirSettings)
{
    rig.settings->termMiningEnabled = true;
    propose("sea sharp", "C#");
    ASSERT_TRUE(rig.dictionary->add(QStringLiteral("Sorvin"), Source::manual));
    rig.index->record({{QStringLiteral("SXRP"), QStringLiteral("sea sharp"), 2}}, PhoneticLanguage::english, ToneCategory::other,
                      rig.clock.wallNow());
    DictionaryPane pane(services);
    pane.setTab(DictionaryTab::learning);
    ASSERT_TRUE(pane.forgetRow()->isVisibleTo(&pane));
    pane.forgetButton()->click();
    // Read straight from the store, so this does not depend on the pane having redrawn.
    EXPECT_TRUE(rig.container->mainContext().fetch<PhoneticNGram>().value().empty());
    EXPECT_EQ(rig.defaults.boolean(PhoneticIndexStore::kSeededKey), true);
    // Settles first, so the counts below come from lists that have had their chance to refresh
    // after the wipe.
    settle();
    EXPECT_EQ(pane.entries().size(), 1u);
    EXPECT_EQ(pane.proposals().size(), 1u);

    pane.miningSwitch()->click();
    // The setting changes within the click; the forget row goes only after settle, like other
    // redraws that a setting causes.
    EXPECT_FALSE(rig.settings->termMiningEnabled.get());
    EXPECT_EQ(rig.defaults.boolean(QStringLiteral("termMiningEnabled")), false);
    settle();
    EXPECT_FALSE(pane.forgetRow()->isVisibleTo(&pane));
    pane.autoLearnSwitch()->click();
    EXPECT_EQ(rig.defaults.boolean(QStringLiteral("autoLearnEnabled")), false);
}

// Starts on the first card and picks the fourth. The stored value is checked right after the
// click, the selection after settle.
TEST_F(DictionaryPaneTest, ClickingAFieldCardChoosesAndStoresThatField)
{
    DictionaryPane pane(services);
    pane.setTab(DictionaryTab::field);
    ASSERT_EQ(pane.fieldCards().size(), 6u);
    EXPECT_TRUE(pane.fieldCards()[0]->isSelected());
    EXPECT_TRUE(pane.learningOffNotice()->isVisibleTo(&pane));
    grabWidget(pane, QSize(696, 900));  // lays the cards out
    // i / 3 * 3 is the first card of the row in integer arithmetic: 4 / 3 * 3 gives 3, so card 4
    // is measured against card 3.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(pane.fieldCards()[i]->height(), pane.fieldCards()[i / 3 * 3]->height()) << "the cards of a row are one height";
    click(pane.fieldCards()[3], QPoint(40, 20));  // Legal
    EXPECT_EQ(rig.defaults.string(QStringLiteral("vocabularyDomain")), QStringLiteral("legal"));
    settle();
    // Goes over all six, so the earlier choice must have been given up as well as the new one
    // made.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(pane.fieldCards()[i]->isSelected(), i == 3) << i;
}

// Sidebar width taken from the window's 920: the pane's own page is 696 wide.
constexpr int kPaneWidth = 920 - 224;

// Each case draws one tab at a fixed size and compares it with its own image; "words-full" is
// matched against settings/golden/dictionary-words-full.
TEST_F(DictionaryPaneTest, GoldenImages)
{
    const struct {
        const char *name;
        DictionaryTab tab;
        bool full;
        int height;
    } cases[] = {
        {"words-empty", DictionaryTab::words, false, 600},
        {"words-full", DictionaryTab::words, true, 900},
        {"learning", DictionaryTab::learning, true, 600},
        {"field", DictionaryTab::field, false, 760},
    };
    for (const auto &c : cases) {
        // A rig for each case instead of the fixture's, so words, suggestions and settings from
        // one picture cannot appear in the next.
        SettingsRig local;
        if (c.full) {
            local.settings->termMiningEnabled = true;
            local.localModelCleanup->residentState = true;
            for (const auto &[heard, text] : {std::pair{"sea sharp", "C#"}, std::pair{"cube control", "kubectl"}}) {
                ASSERT_TRUE(local.proposals->record(QString::fromUtf8(heard), QString::fromUtf8(text), PhoneticLanguage::english,
                                                    ToneCategory::other, 4, QString::fromUtf8(heard)));
                // Gives the two suggestions different creation times. They are listed newest
                // first, so with equal times their order in the picture would not be settled.
                local.clock.advanceSeconds(1);
            }
            ASSERT_TRUE(local.dictionary->add(QStringLiteral("Sorvin"), Source::manual));
            ASSERT_TRUE(local.dictionary->learn(QStringLiteral("engine x"), QStringLiteral("nginx"), Source::mined));
            ASSERT_TRUE(local.dictionary->learn(QStringLiteral("cute"), QStringLiteral("Qt"), Source::corrected));
        }
        // Declared before the pane and after its rig, so that it outlives the pane that is built
        // on it.
        PaneServices localServices = local.services();
        DictionaryPane pane(localServices);
        pane.setTab(c.tab);
        WindowLook::apply(&pane);
        EXPECT_TRUE(matchesGolden(grabWidget(pane, QSize(kPaneWidth, c.height)), QStringLiteral("settings/golden/dictionary-") + c.name))
            << c.name;
    }
}

}  // namespace
}  // namespace sorvin::test
