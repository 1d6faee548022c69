/*
 * Checks the settings pane that lists stored dictations, first through the functions of its model
 * and then through the widget. The model tests pass in records, a moment, a calendar and locale
 * services and compare the texts and groups that come out. The pane tests mostly store a record,
 * announce it and call settle() so that the pane's deferred reload can run before its rows are
 * read. What a deletion leaves behind is checked by opening the store file a second time. kNow
 * starts the rig's clock, which moves only by hand, so day labels and timeouts don't depend on the
 * machine.
 */
#include "pipeline/PasteboardSnapshot.h"
#include "settings/ClearHistoryDialog.h"
#include "settings/HistoryPane.h"

#include "InsightsFixtures.h"
#include "PaneTestHelpers.h"
#include "settings/HistoryRecordRow.h"
#include "settings/SelectableText.h"
#include "settings/SettingsRig.h"
#include "settings/SymbolButton.h"
#include "shell/Styles.h"
#include "shell/WindowLook.h"
#include "stores/PhoneticNGram.h"
#include "support/GoldenImage.h"

#include <QLocale>
#include <QPushButton>

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

using Model = HistoryPaneModel;
using namespace std::chrono_literals;

// Wednesday 15 January 2025, noon in Stockholm.
const Date kNow = stockholm(2025, 1, 15, 12);

Model::Record record(Date when, const QString &text = QStringLiteral("Hello"), std::int64_t id = 1)
{
    Model::Record r;
    r.id = id;
    r.timestamp = when;
    r.appName = QStringLiteral("Mail");
    r.displayText = text;
    return r;
}

// The expected times are written the Swedish way, 23:55 and not 11:55 PM. QLocale's default
// belongs to the whole process, so the destructor puts the earlier one back; tests that run later
// would otherwise inherit Swedish.
class SwedishTimes : public ::testing::Test {
protected:
    SwedishTimes() { QLocale::setDefault(QLocale(QStringLiteral("sv_SE"))); }
    ~SwedishTimes() override { QLocale::setDefault(m_previous); }

private:
    // A default-constructed QLocale copies the current default, and members are initialised before
    // the constructor body runs, so this holds the locale from before setDefault().
    QLocale m_previous;
};

using HistoryPaneModelTest = SwedishTimes;

// The parts come in a fixed order: app, engine, Cleaned or Raw, then the times. An engine id
// without a display name is left out, and "apple" reads the same as "pocketsphinx".
TEST(HistoryPaneModel, TheTooltipNamesTheAppEngineCleanupAndTimings)
{
    // Seconds get one decimal: 0.84 becomes 0.8 and 1.26 becomes 1.3. The tie 0.25 is exact in
    // binary and goes to the even digit, 0.2, while 1.05 is stored slightly above its decimal
    // value and becomes 1.1. A time such as 0.04, which would print as 0.0, is written as less
    // than a tenth.
    const struct {
        const char *name;
        std::optional<QString> engine;
        bool cleaned;
        // Absent and 0.0 both mean that no time is shown. Without a transcription time the
        // clean-up time is dropped too: the second case has 1.26 and doesn't show it.
        std::optional<double> transcribe, cleanup;
        const char *tooltip;
    } cases[] = {
        {"everything", QStringLiteral("parakeet"), true, 0.84, 1.26, "Mail · Parakeet · Cleaned · 0.8 s + 1.3 s clean"},
        {"no transcription time", QStringLiteral("parakeet"), true, std::nullopt, 1.26, "Mail · Parakeet · Cleaned"},
        {"no engine, raw", std::nullopt, false, std::nullopt, std::nullopt, "Mail · Raw"},
        {"an engine of another build", QStringLiteral("whisperX"), false, 2.0, std::nullopt, "Mail · Raw · 2.0 s"},
        {"the system engine, ties rounded as C does", QStringLiteral("pocketsphinx"), false, 0.25, std::nullopt, "Mail · Pocketsphinx · Raw · 0.2 s"},
        {"the system engine in an older record", QStringLiteral("apple"), false, 1.0, std::nullopt, "Mail · Pocketsphinx · Raw · 1.0 s"},
        {"Swedish model, no clean-up time", QStringLiteral("kbWhisper"), true, 1.05, 0.0, "Mail · KB-Whisper · Cleaned · 1.1 s"},
        {"faster than a tenth", QStringLiteral("parakeet"), true, 0.04, 0.02, "Mail · Parakeet · Cleaned · < 0.1 s + < 0.1 s clean"},
        {"no time measured", QStringLiteral("parakeet"), false, 0.0, 0.0, "Mail · Parakeet · Raw"},
    };
    for (const auto &c : cases) {
        Model::Record r = record(kNow);
        r.engine = c.engine;
        r.wasCleaned = c.cleaned;
        r.transcribeSeconds = c.transcribe;
        r.cleanupSeconds = c.cleanup;
        EXPECT_EQ(Model::tooltip(r), QString::fromUtf8(c.tooltip)) << c.name;
    }
}

// A group ends as soon as the next record falls on another calendar day in the given zone.
// dayGroups() neither sorts nor gathers, so 15, 14 and 15 January give Today, Yesterday, Today; a
// caller that wants one group a day has to pass the records in time order.
TEST_F(HistoryPaneModelTest, DaysAreTheUsersCalendarDaysAndOnlyNeighboursMerge)
{
    FakeLocaleServices locale;
    // Ten minutes apart with Stockholm's midnight between them. In January London is an hour
    // behind, so the same moments read 23:05 and 22:55 there, both on the 14th, and two groups
    // become one.
    const Date lateLastNight = stockholm(2025, 1, 14, 23, 55), justAfterMidnight = stockholm(2025, 1, 15, 0, 5);
    const struct {
        const char *name;
        const char *zone;
        std::vector<Date> times;  // newest first, unless the case says otherwise
        std::vector<std::pair<QString, QStringList>> groups;
    } cases[] = {
        {"across midnight in Stockholm", "Europe/Stockholm", {justAfterMidnight, lateLastNight},
         {{QStringLiteral("Today"), {QStringLiteral("00:05")}}, {QStringLiteral("Yesterday"), {QStringLiteral("23:55")}}}},
        {"the same two moments in London fall on one day", "Europe/London", {justAfterMidnight, lateLastNight},
         {{QStringLiteral("Yesterday"), {QStringLiteral("23:05"), QStringLiteral("22:55")}}}},
        {"older days by date", "Europe/Stockholm", {stockholm(2025, 1, 13, 9), stockholm(2025, 1, 13, 8), stockholm(2024, 12, 31, 18)},
         {{QStringLiteral("Jan 13, 2025"), {QStringLiteral("09:00"), QStringLiteral("08:00")}},
          {QStringLiteral("Dec 31, 2024"), {QStringLiteral("18:00")}}}},
        {"out of order: a day split by another stays split", "Europe/Stockholm",
         {stockholm(2025, 1, 15, 9), lateLastNight, stockholm(2025, 1, 15, 8)},
         {{QStringLiteral("Today"), {QStringLiteral("09:00")}},
          {QStringLiteral("Yesterday"), {QStringLiteral("23:55")}},
          {QStringLiteral("Today"), {QStringLiteral("08:00")}}}},
        {"the night the clocks go back is one day", "Europe/Stockholm",
         {stockholm(2024, 10, 27, 23, 30), stockholm(2024, 10, 27, 0, 30)},
         {{QStringLiteral("Oct 27, 2024"), {QStringLiteral("23:30"), QStringLiteral("00:30")}}}},
    };
    // In the clock-change case the records are exactly 24 hours apart, at 22:30 UTC on the 26th
    // and the 27th, yet both belong to 27 October, which has 25 hours in Stockholm. Elapsed time
    // alone can't tell that.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Calendar calendar(CalendarSettings{QString::fromLatin1(c.zone), QStringLiteral("sv-SE"), 2});
        std::vector<Model::Record> records;
        for (Date t : c.times)
            records.push_back(record(t));
        const auto groups = Model::dayGroups(records, kNow, calendar, locale);
        std::vector<std::pair<QString, QStringList>> got;
        for (const auto &g : groups) {
            QStringList times;
            for (const auto &row : g.rows)
                times << row.time;
            got.emplace_back(g.label, times);
        }
        EXPECT_EQ(got, c.groups);
    }
}

TEST_F(HistoryPaneModelTest, EmptyStateBadgesAndTheCountCaption)
{
    FakeLocaleServices locale;
    const Calendar calendar = stockholmCalendar();
    const struct {
        bool enabled;
        DictationKey key;
        const char *text;
    } empty[] = {
        {true, DictationKey::rightCommand, "No dictations stored yet — hold right Super and speak."},
        {true, DictationKey::rightControl, "No dictations stored yet — hold right Ctrl and speak."},
        {true, DictationKey::fn, "No dictations stored yet — hold fn and speak."},
        {false, DictationKey::rightCommand, "Nothing is stored. Turn history on to keep a record of what you dictate."},
    };
    // The switch is looked at before the key: with history off, right Command is passed in but the
    // text names no key. An empty text comes only with an empty list, and then there are no groups
    // either.
    for (const auto &c : empty) {
        const Model m = Model::make({{}, c.enabled, c.key, kNow}, calendar, locale);
        EXPECT_EQ(m.emptyText, QString::fromUtf8(c.text));
        EXPECT_TRUE(m.groups.empty());
    }

    Model::Record translated = record(kNow, QString());  // cleaned text present but empty
    translated.translatedTo = QStringLiteral("en");
    translated.insertionSucceeded = false;
    // A failed insertion turns into the notPasted mark, and the language code is put in upper case
    // behind an arrow. A record without words still makes a row, so there is no empty text.
    const Model one = Model::make({{translated}, true, DictationKey::fn, kNow}, calendar, locale);
    ASSERT_EQ(one.groups.size(), 1u);
    const Model::Row &row = one.groups[0].rows[0];
    EXPECT_EQ(row.text, QString());
    EXPECT_EQ(row.translationBadge, QStringLiteral("→ EN"));
    EXPECT_TRUE(row.notPasted);
    EXPECT_FALSE(one.emptyText);

    // Both sides of the limit. The caption follows from the number of records handed in, so it
    // appears at exactly 50 even if no older dictation exists.
    for (int count : {49, 50}) {
        std::vector<Model::Record> records;
        for (int i = 0; i < count; ++i)
            records.push_back(record(kNow - std::chrono::minutes(i), QStringLiteral("x"), i + 1));
        const Model m = Model::make({records, true, DictationKey::fn, kNow}, calendar, locale);
        EXPECT_EQ(m.countCaption.has_value(), count == 50) << count;
        if (m.countCaption)
            EXPECT_EQ(*m.countCaption, QStringLiteral("Showing the 50 most recent dictations."));
    }
}

// ---- The pane ----------------------------------------------------------------------------------

class HistoryPaneTest : public SwedishTimes {
protected:
    explicit HistoryPaneTest(SettingsRig::Store store = SettingsRig::Store::inMemory) : rig(store)
    {
        rig.clock.setWallStart(kNow);
    }

    // Stores a dictation and announces it, as the pipeline does.
    std::shared_ptr<DictationRecord> dictate(Date when, const QString &text, const std::optional<QString> &cleaned = std::nullopt)
    {
        // The cleaned mark follows from whether a cleaned text was given. The save comes before
        // the announcement, so that a listener that reads the store finds the record.
        auto r = makeRecord({when, text, cleaned, cleaned.has_value(), QStringLiteral("Mail"), QStringLiteral("org.kde.kmail2"),
                             QStringLiteral("parakeet"), 0.84, 1.26});
        rig.container->mainContext().insert(r);
        EXPECT_TRUE(rig.container->mainContext().save());
        rig.history->objectWillChange.notify();
        return r;
    }
    // Records one phrase in the phonetic index, which ends up as a single PhoneticNGram row in the
    // rig's store. Together with heardRows() it shows whether a deletion reached the heard
    // phrases.
    void hearSomething()
    {
        rig.index->record({{QStringLiteral("SXRP"), QStringLiteral("sea sharp"), 2}}, PhoneticLanguage::english, ToneCategory::other,
                          rig.clock.wallNow());
    }
    std::size_t heardRows() { return rowsOrNone(rig.container->mainContext().fetch<PhoneticNGram>()).size(); }
    static QStringList rowTexts(const HistoryPane &pane)
    {
        QStringList out;
        for (const HistoryRecordRow *row : pane.rows())
            out << row->row().text;
        return out;
    }

    // Must stay above services: members are initialised in order of declaration, and services is
    // made from the rig.
    SettingsRig rig;
    PaneServices services = rig.services();
};

TEST_F(HistoryPaneTest, AnEmptyHistoryNamesTheKeyAndANewDictationShowsOnALaterTurn)
{
    // Differs from the rig's default, which the delete-all test shows to be right Ctrl, so the
    // text below proves that the setting is read.
    rig.settings->dictationKey = DictationKey::rightCommand;
    HistoryPane pane(services);
    QStringList shown = shownTexts(pane);
    EXPECT_TRUE(shown.contains(QStringLiteral("DICTATIONS")));
    EXPECT_TRUE(shown.contains(QStringLiteral("No dictations stored yet — hold right Super and speak.")));
    EXPECT_FALSE(shown.contains(QStringLiteral("MANAGE")));
    // Without records the Manage part isn't there at all, and clearButton() returns null; check it
    // before use.
    EXPECT_EQ(pane.clearButton(), nullptr);

    dictate(kNow - 1h, QStringLiteral("first words"));
    EXPECT_TRUE(pane.rows().empty());  // read on a later turn, not inside the announcement
    settle();
    EXPECT_EQ(rowTexts(pane), QStringList{QStringLiteral("first words")});
    shown = shownTexts(pane);
    EXPECT_TRUE(shown.contains(QStringLiteral("TODAY")));
    EXPECT_TRUE(shown.contains(QStringLiteral("MANAGE")));

    // Switching history off keeps what is stored on show; only the empty text would change.
    pane.historySwitch()->click();
    EXPECT_EQ(rig.defaults.boolean(QStringLiteral("historyEnabled")), false);
    settle();
    EXPECT_EQ(rowTexts(pane), QStringList{QStringLiteral("first words")});
}

TEST_F(HistoryPaneTest, CopyPutsOnlyPlainTextThereAndTheCheckMarkFollowsTheClock)
{
    dictate(kNow - 1h, QStringLiteral("raw words"), QStringLiteral("Clean words."));
    HistoryPane pane(services);
    ASSERT_EQ(pane.rows().size(), 1u);
    HistoryRecordRow *row = pane.rows()[0];
    // Something foreign goes in first: the copy has to replace it, so exactly one item is left.
    rig.pasteboard.foreignText(QStringLiteral("something else"));

    row->copyButton()->click();
    ASSERT_EQ(rig.pasteboard.contents().size(), 1u);
    EXPECT_EQ(rig.pasteboard.contents()[0], plainTextItem(QStringLiteral("Clean words.")));
    EXPECT_TRUE(row->isCopied());
    EXPECT_EQ(row->copyButton()->symbol(), QStringLiteral("checkmark"));

    // The mark lasts about 1.2 s from the latest click. With clicks at 0 and 0.5 s it should end
    // near 1.7 s: 0.5 + 1.19 = 1.69 still shows it, 0.02 more doesn't. Had the second click not
    // restarted the wait, it would have ended at 1.2 s.
    rig.clock.advanceSeconds(0.5);
    row->copyButton()->click();  // the wait starts again
    // A reload while it shows keeps the row and its state.
    rig.history->objectWillChange.notify();
    settle();
    ASSERT_EQ(pane.rows().size(), 1u);
    // The same pointer, not just an equal row: a rebuilt widget would start without its check
    // mark, and the pointer this test holds would dangle.
    EXPECT_EQ(pane.rows()[0], row);
    grabWidget(pane, QSize(696, 600));
    EXPECT_TRUE(row->isVisible());
    rig.clock.advanceSeconds(1.19);
    EXPECT_TRUE(row->isCopied()) << "1.69 s after the first copy";
    rig.clock.advanceSeconds(0.02);
    EXPECT_FALSE(row->isCopied());
    EXPECT_EQ(row->copyButton()->symbol(), QStringLiteral("doc.on.doc"));
}

TEST_F(HistoryPaneTest, TheStoresSessionOnlyNoticeIsShownWhenItComes)
{
    HistoryPane pane(services);
    // isVisibleTo() asks whether the notice would show if the pane did. The test never shows the
    // pane itself, so isVisible() would not tell the two states apart.
    EXPECT_FALSE(pane.storeNotice()->isVisibleTo(&pane));
    rig.container->sessionOnlyNotice = QStringLiteral("History is kept for this session only: Sorvin cannot save to its store");
    settle();
    EXPECT_TRUE(pane.storeNotice()->isVisibleTo(&pane));
    EXPECT_TRUE(shownTexts(pane).contains(QStringLiteral("History is kept for this session only: Sorvin cannot save to its store.")))
        << "a sentence, with its full stop";
}

class HistoryPaneOnDiskTest : public HistoryPaneTest {
protected:
    HistoryPaneOnDiskTest() : HistoryPaneTest(SettingsRig::Store::onDisk) {}

    // What another program opening the store file would find.
    QStringList textsOnDisk() const
    {
        // A second container has a context of its own, so it sees what was saved to the file and
        // not what is merely pending in the rig's context.
        auto reopened = ModelContainer::open(rig.storePath(), storeRecordTypes());
        EXPECT_TRUE(reopened.ok());
        QStringList out;
        const auto stored = rowsOrNone(reopened.value()->mainContext().fetch<DictationRecord>());
        for (const auto &r : stored)
            out << r->rawText();
        return out;
    }
};

TEST_F(HistoryPaneOnDiskTest, DeleteRemovesItsOwnRecordFromTheFileAndKeepsTheHeardPhrases)
{
    // The same words twice: the row's own record goes, not the first one with its text.
    dictate(kNow - 2h, QStringLiteral("same words"));
    dictate(kNow - 1h, QStringLiteral("same words"));
    dictate(kNow - 30min, QStringLiteral("other words"));
    hearSomething();
    HistoryPane pane(services);
    ASSERT_EQ(pane.rows().size(), 3u);
    // Rows are newest first, so row 2 is the copy from two hours ago and row 1, deleted next, the
    // one from an hour ago. Their texts are equal; the id, taken before the deletion, tells which
    // one survived.
    const std::int64_t older = pane.rows()[2]->row().id;
    pane.rows()[1]->deleteButton()->click();
    settle();
    ASSERT_EQ(rowTexts(pane), (QStringList{QStringLiteral("other words"), QStringLiteral("same words")}));
    EXPECT_EQ(pane.rows()[1]->row().id, older);
    QStringList onDisk = textsOnDisk();
    onDisk.sort();
    EXPECT_EQ(onDisk, (QStringList{QStringLiteral("other words"), QStringLiteral("same words")}));
    EXPECT_EQ(heardRows(), 1u);
}

TEST_F(HistoryPaneOnDiskTest, DeleteAllAsksFirstCancelKeepsEverythingAndConfirmingAlsoForgetsHeardPhrases)
{
    dictate(kNow - 1h, QStringLiteral("one"));
    dictate(kNow - 30min, QStringLiteral("two"));
    hearSomething();
    ASSERT_TRUE(rig.dictionary->add(QStringLiteral("Sorvin"), DictionaryEntry::Source::manual));
    HistoryPane pane(services);
    ASSERT_NE(pane.clearButton(), nullptr);

    pane.clearButton()->click();
    ASSERT_TRUE(pane.isConfirmingClear());
    EXPECT_TRUE(shownTexts(*pane.clearConfirmation()).contains(QStringLiteral("Delete all stored dictations?")));
    EXPECT_EQ(pane.clearConfirmation()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(textsOnDisk().size(), 2u) << "nothing goes before the answer";
    pane.clearConfirmation()->cancelButton()->click();
    settle();
    EXPECT_FALSE(pane.isConfirmingClear());
    EXPECT_EQ(textsOnDisk().size(), 2u);
    EXPECT_EQ(heardRows(), 1u);
    EXPECT_EQ(pane.rows().size(), 2u);

    pane.clearButton()->click();
    ASSERT_TRUE(pane.isConfirmingClear());
    pane.clearConfirmation()->deleteAllButton()->click();
    settle();
    EXPECT_FALSE(pane.isConfirmingClear());
    EXPECT_TRUE(textsOnDisk().isEmpty());
    EXPECT_EQ(heardRows(), 0u);
    EXPECT_EQ(rig.defaults.boolean(PhoneticIndexStore::kSeededKey), true);
    EXPECT_EQ(rig.dictionary->entryTexts(), QStringList{QStringLiteral("Sorvin")});
    EXPECT_TRUE(pane.rows().empty());
    // With the last record gone the pane falls back to its empty text. No key was set in this
    // test, so it names the rig's default.
    EXPECT_TRUE(shownTexts(pane).contains(QStringLiteral("No dictations stored yet — hold right Ctrl and speak.")));
}

// Sidebar width taken from the window's 920: the pane's own page is 696 wide.
constexpr int kPaneWidth = 920 - 224;

TEST_F(HistoryPaneTest, GoldenImages)
{
    const struct {
        const char *name;
        bool records, historyEnabled, sessionOnly;
        int height;
    } cases[] = {
        {"empty", false, true, false, 600},
        {"days", true, true, false, 820},
        {"session-only", false, false, true, 600},
    };
    for (const auto &c : cases) {
        // Each case has its own rig, so records and settings don't carry over. Everything is set
        // before the pane is built, and the pane reads the state as it is constructed, so no
        // settle() is needed.
        SettingsRig local;
        local.clock.setWallStart(kNow);
        local.settings->historyEnabled = c.historyEnabled;
        if (c.sessionOnly)
            local.container->sessionOnlyNotice = QStringLiteral("History is kept for this session only: Sorvin cannot save to its store");
        if (c.records) {
            const std::vector<RecordSpec> specs = {
                {kNow - 10min, QStringLiteral("lets meet at three"), QStringLiteral("Let's meet at three."), true,
                 QStringLiteral("Mail"), QStringLiteral("org.kde.kmail2"), QStringLiteral("parakeet"), 0.84, 1.26},
                {kNow - 2h, QStringLiteral("kan du skicka rapporten till mig innan fredag så att jag hinner läsa den"), std::nullopt,
                 false, QStringLiteral("Kate"), QStringLiteral("org.kde.kate"), QStringLiteral("kbWhisper"), 1.1},
                {stockholm(2025, 1, 14, 23, 55), QStringLiteral("the quarterly numbers look fine"),
                 QStringLiteral("The quarterly numbers look fine."), true},
            };
            for (const RecordSpec &s : specs)
                local.container->mainContext().insert(makeRecord(s));
            auto translated = makeRecord({stockholm(2025, 1, 14, 18, 2), QStringLiteral("hej allihop"),
                                          QStringLiteral("Hello everyone."), true});
            translated->setTranslatedTo(QStringLiteral("en"));
            translated->setInsertionSucceeded(false);
            local.container->mainContext().insert(translated);
            ASSERT_TRUE(local.container->mainContext().save());
        }
        PaneServices localServices = local.services();
        HistoryPane pane(localServices);
        // Row 0 is the newest. Hovering is set by a call, so the image doesn't depend on the
        // pointer.
        if (!pane.rows().empty())
            pane.rows()[0]->setHovering(true);  // its buttons show
        WindowLook::apply(&pane);
        EXPECT_TRUE(matchesGolden(grabWidget(pane, QSize(kPaneWidth, c.height)), QStringLiteral("settings/golden/history-") + c.name))
            << c.name;
    }

    // The question before clearing: as wide as its text, with both ways out.
    QWidget owner;
    // The owner is declared first and so destroyed last. The other way round, QWidget's destructor
    // would delete a child that lives on the stack.
    ClearHistoryDialog question(&owner);
    EXPECT_TRUE(matchesGolden(grabWidget(question, question.size()), QStringLiteral("settings/golden/history-clear-confirmation")));
}

}  // namespace
}  // namespace sorvin::test
