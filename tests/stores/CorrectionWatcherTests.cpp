// test-libs: sorvin_stores
#include "stores/CorrectionWatcher.h"

#include "platform/SpellChecker.h"
#include "support/FakeAccessibility.h"
#include "support/VirtualClock.h"

#include <QSet>

#include <gtest/gtest.h>

#include <functional>

namespace sorvin {
inline void PrintTo(const LearnedPair &p, std::ostream *os)
{
    *os << '{' << p.heard.toStdString() << " -> " << p.text.toStdString() << '}';
}
}  // namespace sorvin

namespace sorvin::test {
namespace {

constexpr ProcessId kPid = 4242;

// Dictionaries for the languages listed; a word is known when it is listed.
class ScriptedSpellChecker final : public SpellChecker {
public:
    bool hasLanguage(const QString &code) override { return languages.contains(code); }
    bool isKnownWord(const QString &word, const QString &code) override
    {
        asked.push_back(word);
        return languages.contains(code) && known.contains(word);
    }
    QSet<QString> languages{QStringLiteral("en")};
    QSet<QString> known{QStringLiteral("there"), QStringLiteral("their"), QStringLiteral("hello"), QStringLiteral("world")};
    std::vector<QString> asked;
};

class WatcherTest : public ::testing::Test {
public:
    void SetUp() override
    {
        watcher.onLearned = [this](const std::vector<LearnedPair> &pairs) { batches.push_back(pairs); };
    }

    // The app `kPid` with its focus in a field holding `text`.
    void openField(const QString &text)
    {
        field = FakeElement::textField(kPid, text);
        app = accessibility.addApp(kPid, field);
    }
    void start(const QString &pasted, std::optional<QString> language = QStringLiteral("en"))
    {
        watcher.start(pasted, kPid, language);
    }
    // The user's edit, announced by the app.
    void edit(const QString &value)
    {
        field->text = value;
        field->valueChanged.notify();
    }
    std::vector<LearnedPair> learned() const
    {
        std::vector<LearnedPair> all;
        for (const auto &batch : batches)
            all.insert(all.end(), batch.begin(), batch.end());
        return all;
    }

    VirtualClock clock;
    FakeAccessibility accessibility;
    ScriptedSpellChecker spell;
    CorrectionWatcher watcher{accessibility, spell};
    std::shared_ptr<FakeElement> field, app;
    std::vector<std::vector<LearnedPair>> batches;
};

LearnedPair pair(const char *heard, const char *text) { return {QString::fromUtf8(heard), QString::fromUtf8(text)}; }

// ---- What one watch learns, and what it refuses --------------------------------------------

struct WatchCase {
    const char *name;
    QString field;                              // the value right after the paste
    QString pasted;
    std::optional<QString> language;
    std::function<void(WatcherTest &)> before;  // the world at the start of the watch
    QString edited;                             // the value after the user's edit
    bool watches;
    std::vector<LearnedPair> pairs;
};

const QString kNotes = QStringLiteral("Notes: I pushed it to get hub today.");
const QString kPasted = QStringLiteral("I pushed it to get hub today.");
const QString kCorrected = QStringLiteral("Notes: I pushed it to GitHub today.");

std::vector<WatchCase> watchCases()
{
    const auto none = std::function<void(WatcherTest &)>{};
    QString big = QString(CorrectionWatcher::maxValueLength - kNotes.size(), QLatin1Char('x')) + kNotes;
    QString bigCorrected = big;
    bigCorrected.replace(QStringLiteral("get hub"), QStringLiteral("GitHub"));
    return {
        {"InnerCapital", kNotes, kPasted, QStringLiteral("en"), none, kCorrected, true, {pair("get hub", "GitHub")}},
        {"SharedCommaTrimmed", QStringLiteral("so get hub, then"), QStringLiteral("so get hub, then"), QStringLiteral("en"), none,
         QStringLiteral("so GitHub, then"), true, {pair("get hub", "GitHub")}},
        {"CaseOnly", QStringLiteral("hello world"), QStringLiteral("hello world"), QStringLiteral("en"), none,
         QStringLiteral("Hello world"), true, {}},
        {"KnownWordForKnownWord", QStringLiteral("over there now"), QStringLiteral("over there now"), QStringLiteral("en"), none,
         QStringLiteral("over their now"), true, {}},
        {"FlaggedWord", QStringLiteral("over there now"), QStringLiteral("over there now"), QStringLiteral("en"), none,
         QStringLiteral("over thier now"), true, {pair("there", "thier")}},
        {"FlaggedWordNoLanguage", QStringLiteral("over there now"), QStringLiteral("over there now"), std::nullopt, none,
         QStringLiteral("over thier now"), true, {}},
        {"FlaggedWordRejectedLanguage", QStringLiteral("over there now"), QStringLiteral("over there now"), QStringLiteral("xx"), none,
         QStringLiteral("over thier now"), true, {}},
        {"InnerCapitalRejectedLanguage", kNotes, kPasted, QStringLiteral("xx"), none, kCorrected, true, {pair("get hub", "GitHub")}},
        {"EditOutsideThePaste", kNotes, kPasted, QStringLiteral("en"), none, QStringLiteral("NoteZ: I pushed it to get hub today."),
         true, {}},
        {"AtMostThree", QStringLiteral("a b c d e f g"), QStringLiteral("a b c d e f g"), QStringLiteral("en"), none,
         QStringLiteral("A1 b C2 d E3 f G4"), true, {pair("a", "A1"), pair("c", "C2"), pair("e", "E3")}},
        {"LargestFieldWatched", big, kPasted, QStringLiteral("en"), none, bigCorrected, true, {pair("get hub", "GitHub")}},
        {"FieldTooLarge", QLatin1Char('x') + big, kPasted, QStringLiteral("en"), none, QLatin1Char('x') + bigCorrected, false, {}},
        {"PasteNotInField", kNotes, QStringLiteral("something else"), QStringLiteral("en"), none, kCorrected, false, {}},
        {"SecureInput", kNotes, kPasted, QStringLiteral("en"), [](WatcherTest &t) { t.accessibility.secureInput = true; },
         kCorrected, false, {}},
        {"PasswordField", kNotes, kPasted, QStringLiteral("en"),
         [](WatcherTest &t) { t.field->roleValue = AccessibleRole::passwordField; }, kCorrected, false, {}},
        {"UnreadableField", kNotes, kPasted, QStringLiteral("en"),
         [](WatcherTest &t) {
             t.field->text.reset();
         },
         kCorrected, false, {}},
        {"NoFocusedElement", kNotes, kPasted, QStringLiteral("en"), [](WatcherTest &t) { t.app->focused = nullptr; },
         kCorrected, false, {}},
        {"AppUnreachable", kNotes, kPasted, QStringLiteral("en"),
         [](WatcherTest &t) { t.accessibility.apps.clear(); }, kCorrected, false, {}},
    };
}

void PrintTo(const WatchCase &c, std::ostream *os) { *os << c.name; }

class WatchCases : public WatcherTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(WatchCases, LearnsOnlyWhatLooksLikeVocabulary)
{
    const WatchCase &c = GetParam();
    openField(c.field);
    if (c.before)
        c.before(*this);
    start(c.pasted, c.language);
    EXPECT_EQ(watcher.isWatching(), c.watches);

    edit(c.edited);
    clock.advanceSeconds(CorrectionWatcher::settleDelaySeconds);
    EXPECT_EQ(learned(), c.pairs);
    EXPECT_LE(batches.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, WatchCases, ::testing::ValuesIn(watchCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- When an evaluation happens ------------------------------------------------------------

TEST_F(WatcherTest, AnAppWithoutNotificationsIsPolledAndSettles)
{
    openField(kNotes);
    start(kPasted);
    field->text = kCorrected;  // no notification
    clock.advanceSeconds(CorrectionWatcher::pollIntervalSeconds);
    clock.advanceSeconds(CorrectionWatcher::settleDelaySeconds - 0.01);
    EXPECT_TRUE(batches.empty()) << "evaluated before the edits settled";
    clock.advanceSeconds(0.01);
    EXPECT_EQ(learned(), (std::vector{pair("get hub", "GitHub")}));
}

TEST_F(WatcherTest, AfterTheFirstNotificationThePollReadsNothing)
{
    openField(kNotes);
    start(kPasted);
    edit(QStringLiteral("Notes: I pushed it to get hub today!"));
    clock.advanceSeconds(CorrectionWatcher::settleDelaySeconds);
    const int reads = field->reads;
    field->text = kCorrected;  // a change the app does not announce
    clock.advanceSeconds(10 * CorrectionWatcher::pollIntervalSeconds);
    EXPECT_EQ(field->reads, reads);
    EXPECT_TRUE(batches.empty());
    edit(kCorrected);
    clock.advanceSeconds(CorrectionWatcher::settleDelaySeconds);
    EXPECT_EQ(learned(), (std::vector{pair("get hub", "GitHub")}));
}

TEST_F(WatcherTest, AnEndlessBurstIsEvaluatedAtTheFirstChangeAfterTheCap)
{
    openField(kNotes);
    start(kPasted);
    edit(kCorrected);
    for (int i = 1; i <= 3; ++i) {
        clock.advanceSeconds(2);
        edit(kCorrected + QLatin1Char(' ') + QString(i, QLatin1Char('!')));
    }
    clock.advanceSeconds(2);  // 8 s after the burst began
    EXPECT_TRUE(batches.empty());
    edit(kCorrected + QStringLiteral(" ?"));
    EXPECT_EQ(learned(), (std::vector{pair("get hub", "GitHub")})) << "not evaluated at once at the cap";
}

TEST_F(WatcherTest, UndoingTheEditReportsNothingAndKeepsWatching)
{
    openField(kNotes);
    start(kPasted);
    edit(QStringLiteral("Notes: I pushed it to get hub today. More"));
    clock.advanceSeconds(1);
    edit(kNotes);
    clock.advanceSeconds(CorrectionWatcher::settleDelaySeconds);
    EXPECT_TRUE(batches.empty());
    EXPECT_TRUE(watcher.isWatching());
    edit(kCorrected);
    clock.advanceSeconds(CorrectionWatcher::settleDelaySeconds);
    EXPECT_EQ(learned(), (std::vector{pair("get hub", "GitHub")}));
}

TEST_F(WatcherTest, APairIsReportedOncePerWatchAndANewWatchStartsAfresh)
{
    const QString pasted = QStringLiteral("a q b q c q d");
    openField(pasted);
    start(pasted);
    edit(QStringLiteral("A1 q b q c q d"));
    clock.advanceSeconds(CorrectionWatcher::settleDelaySeconds);
    edit(QStringLiteral("A1 q b q C2 q d"));
    clock.advanceSeconds(CorrectionWatcher::settleDelaySeconds);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1], (std::vector{pair("c", "C2")})) << "an earlier pair came again";

    edit(QStringLiteral("A1 q B2 q C2 q D3"));  // two more found; room for one
    clock.advanceSeconds(CorrectionWatcher::settleDelaySeconds);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[2], (std::vector{pair("b", "B2")}));
    EXPECT_TRUE(watcher.isWatching());

    edit(QStringLiteral("A1 q B2 q C2 q D3 e"));  // three reported: the next change ends the watch
    clock.advanceSeconds(CorrectionWatcher::settleDelaySeconds);
    EXPECT_FALSE(watcher.isWatching());
    EXPECT_EQ(batches.size(), 3u);

    openField(pasted);
    start(pasted);
    edit(QStringLiteral("A1 q b q c q d"));
    clock.advanceSeconds(CorrectionWatcher::settleDelaySeconds);
    EXPECT_EQ(batches.size(), 4u) << "a new dictation could not report again";
}

// ---- When a watch ends -----------------------------------------------------------------------

TEST_F(WatcherTest, FocusMovingAwayEndsTheWatchWithoutEvaluating)
{
    openField(kNotes);
    start(kPasted);
    app->focusChanged.notify();  // focus event, same field
    EXPECT_TRUE(watcher.isWatching());

    edit(kCorrected);
    clock.advanceSeconds(1);
    app->focused = FakeElement::textField(kPid, QStringLiteral("another field"));
    app->focusChanged.notify();
    EXPECT_FALSE(watcher.isWatching());
    clock.advanceSeconds(10);
    EXPECT_TRUE(batches.empty());
}

TEST_F(WatcherTest, AnEditThatSettlesAfterTheMinuteIsNeverEvaluated)
{
    openField(kNotes);
    start(kPasted);
    clock.advanceSeconds(59);
    edit(kCorrected);
    clock.advanceSeconds(0.99);
    EXPECT_TRUE(watcher.isWatching());
    clock.advanceSeconds(0.01);
    EXPECT_FALSE(watcher.isWatching());
    clock.advanceSeconds(10);
    EXPECT_TRUE(batches.empty());
    EXPECT_EQ(clock.pendingCount(), 0u) << "a timer outlived the watch";
}

struct EndCase {
    const char *name;
    std::function<void(WatcherTest &)> change;
};

void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }

class EndCases : public WatcherTest, public ::testing::WithParamInterface<EndCase> {};

// What makes a field secure or unwatchable during the watch ends it at the next evaluation, and
// nothing is learned from that value.
TEST_P(EndCases, EndsAtTheNextEvaluationWithoutLearning)
{
    openField(kNotes);
    start(kPasted);
    edit(kCorrected);
    GetParam().change(*this);
    clock.advanceSeconds(CorrectionWatcher::settleDelaySeconds);
    EXPECT_FALSE(watcher.isWatching());
    EXPECT_TRUE(batches.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndCases,
    ::testing::Values(EndCase{"SecureInput", [](WatcherTest &t) { t.accessibility.secureInput = true; }},
                      EndCase{"BecamePasswordField", [](WatcherTest &t) { t.field->roleValue = AccessibleRole::passwordField; }},
                      EndCase{"ValueUnreadable", [](WatcherTest &t) { t.field->text.reset(); }},
                      EndCase{"ValueTooLarge",
                              [](WatcherTest &t) { t.field->text = kCorrected + QString(CorrectionWatcher::maxValueLength, QLatin1Char(' ')); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WatcherTest, AStoppedWatchLeavesNothingBehind)
{
    openField(kNotes);
    start(kPasted);
    edit(kCorrected);
    watcher.stop();
    watcher.stop();
    EXPECT_FALSE(watcher.isWatching());
    edit(kCorrected + QStringLiteral("!"));
    app->focusChanged.notify();
    clock.advanceSeconds(70);
    EXPECT_TRUE(batches.empty());
    EXPECT_EQ(clock.pendingCount(), 0u);

    // A settle timer of the old watch does not fire into a new one.
    openField(kNotes);
    start(kPasted);
    edit(kCorrected);
    clock.advanceSeconds(1);
    openField(QStringLiteral("Other: ") + kPasted);
    start(kPasted);
    clock.advanceSeconds(CorrectionWatcher::settleDelaySeconds);
    EXPECT_TRUE(batches.empty());
    EXPECT_TRUE(watcher.isWatching());
}

TEST_F(WatcherTest, TheLearnedHandlerMayStopOrRestartTheWatch)
{
    openField(kNotes);
    watcher.onLearned = [this](const std::vector<LearnedPair> &pairs) {
        batches.push_back(pairs);
        start(kPasted);
    };
    start(kPasted);
    edit(kCorrected);
    clock.advanceSeconds(CorrectionWatcher::settleDelaySeconds);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_FALSE(watcher.isWatching()) << "the corrected field no longer holds the pasted text";

    auto owned = std::make_unique<CorrectionWatcher>(accessibility, spell);
    owned->onLearned = [&](const std::vector<LearnedPair> &) { owned->stop(); };
    openField(kNotes);
    owned->start(kPasted, kPid, QStringLiteral("en"));
    edit(kCorrected);
    clock.advanceSeconds(CorrectionWatcher::settleDelaySeconds);
    EXPECT_FALSE(owned->isWatching());
    openField(kNotes);
    owned->start(kPasted, kPid, QStringLiteral("en"));
    edit(kCorrected);
    ASSERT_TRUE(owned->isWatching());
    owned.reset();  // gone while its timers are pending
    clock.advanceSeconds(70);
    EXPECT_EQ(batches.size(), 1u);
}

// ---- Known words ---------------------------------------------------------------------------

TEST_F(WatcherTest, KnownWordsNeedADictionaryInTheLanguage)
{
    struct Case {
        const char *word;
        std::optional<QString> language;
        bool known;
    };
    const std::vector<Case> cases = {
        {"there", QStringLiteral("en"), true},
        {"thier", QStringLiteral("en"), false},
        {"over there", QStringLiteral("en"), false},
        {"hello  world", QStringLiteral("en"), true},
        {"thier", std::nullopt, true},
        {"thier", QStringLiteral("xx"), true},
        {"thier", QString(), true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(watcher.isKnownWord(QString::fromUtf8(c.word), c.language), c.known)
            << c.word << " in " << c.language.value_or(QStringLiteral("(none)")).toStdString();
    }
}

}  // namespace
}  // namespace sorvin::test
