/*
 * Puts a SpeechPlanStore between fake model services, a fake recognizer and a virtual clock, then
 * checks the plan it publishes and the downloads it starts. Settings, both model fakes and the
 * model manager feed the plan. A changed input reaches it through queued work, so a test writes an
 * input, lets the clock run idle, and then reads the plan and the notification count. A direct
 * refresh is different: the plan is new as soon as the call returns. Downloads stay open until the
 * test completes them, which lets a test look at the store halfway through its loop.
 */
#include "speech/SpeechPlanStore.h"
#include "support/FakeSpeechModelService.h"
#include "support/FakeSpeechRecognizer.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

using namespace sorvin;
using sorvin::test::FakeSpeechModelService;
using sorvin::test::FakeSpeechRecognizer;
using sorvin::test::VirtualClock;
using Lang = DictationLanguage;

namespace {

// The members are declared in dependency order: settings need the defaults, the manager needs
// settings and recognizer, and the store needs them all. C++ destroys them in reverse, so the
// store goes before anything it refers to.
class SpeechPlanStoreTest : public ::testing::Test {
protected:
    SpeechPlanStoreTest()
    {
        // With Swedish alone and neither model downloaded, a test that changes nothing gets a plan
        // without a backend that asks for KB-Whisper.
        settings.dictationLanguages = {Lang::swedish};
        settings.activeLocaleIdentifier = QString("en-US");
        parakeet.name = "parakeet";
        kbWhisper.name = "kbWhisper";
        // Both fakes write to one list, so it shows the sequence of downloads across the two
        // models, which separate counters could not.
        parakeet.order = kbWhisper.order = &order;
    }
    // Call this after the test has set its starting state: whatever is set earlier is part of the
    // first plan and is not counted in notified.
    SpeechPlanStore &makeStore()
    {
        store = std::make_unique<SpeechPlanStore>(settings, parakeet, kbWhisper, manager);
        clock.runUntilIdle();  // the five initial signals find the same plan
        // Subscribing comes after the queue is drained, so start-up work cannot raise the count
        // and notified is still 0 when the test begins.
        changes = store->plan.onChange([this](const SpeechPlan &) { ++notified; });
        return *store;
    }
    // New locales in the recognizer reach the plan by way of the manager, so a test that sets them
    // has the manager refresh and then lets the result arrive.
    void refreshLocales()
    {
        auto t = manager.refresh();
        clock.runUntilIdle();
    }

    // First in the list, so it exists before anything that queues work on it and is destroyed
    // last.
    VirtualClock clock;
    MemoryUserDefaults defaults;
    AppSettings settings{defaults, SystemLocale{{"en-US"}, "en-US"}};
    FakeSpeechRecognizer recognizer;
    ModelManager manager{settings, recognizer, ModelManager::Environment{"en-US", {"en-US"}}};
    FakeSpeechModelService parakeet;
    FakeSpeechModelService kbWhisper;
    std::vector<QString> order;
    // Held by pointer so that a test can prepare its inputs before the store exists, and destroy
    // the store while work is still queued.
    std::unique_ptr<SpeechPlanStore> store;
    Subscription changes;
    int notified = 0;
};

}  // namespace

// Follows the count through the test: 0 at the start, 1 after the switch to English, still 1 after
// three writes that leave the plan equal, and 2 when Parakeet arrives.
TEST_F(SpeechPlanStoreTest, StartsWithTheRuleAndTellsSubscribersOnlyOfRealChanges)
{
    recognizer.installed = {"en-GB"};
    refreshLocales();
    auto &s = makeStore();
    EXPECT_EQ(s.plan.get().problem, SpeechPlan::Problem::needsDownload({SpeechAsset::kbWhisper()}));
    EXPECT_EQ(notified, 0);

    settings.dictationLanguages = {Lang::english};
    EXPECT_EQ(notified, 0);  // delivered through the main queue
    clock.runUntilIdle();
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(s.plan.get().pillLanguageCode, "EN");
    // The active locale is en-US, but en-GB is the installed English one, and an installed locale
    // wins.
    EXPECT_EQ(s.plan.get().systemEngineLocale, SpeechLocale("en-GB"));

    // Writing the same languages again must not count as a change, because subscribers are told
    // about plans and not about writes.
    settings.dictationLanguages = {Lang::english};
    settings.activeLocaleIdentifier = QString("en-AU");  // an English locale is installed: no effect
    kbWhisper.isDownloaded = true;                       // nor does the Swedish model
    clock.runUntilIdle();
    EXPECT_EQ(notified, 1);

    // Parakeet takes English from the system engine once it is there.
    parakeet.isDownloaded = true;
    clock.runUntilIdle();
    // The language code stays EN, so it is the new backend that makes this a real change.
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(s.plan.get().backend, TranscriptionBackend::parakeet);
    EXPECT_EQ(s.plan.get().pillLanguageCode, "EN");
}

// With no English locale installed, the plan has to name a system model to ask for, and takes the
// active locale when that is English. Moving from en-US to en-AU therefore changes the missing
// asset and notifies once.
TEST_F(SpeechPlanStoreTest, ActiveLocaleDecidesTheMissingSystemModel)
{
    settings.dictationLanguages = {Lang::english};
    auto &s = makeStore();
    EXPECT_EQ(s.plan.get().missing, std::vector{SpeechAsset::systemEngine(SpeechLocale("en-US"))});
    settings.activeLocaleIdentifier = QString("en-AU");
    clock.runUntilIdle();
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(s.plan.get().missing, std::vector{SpeechAsset::systemEngine(SpeechLocale("en-AU"))});
}

// Both models are missing at first, Parakeet ahead of KB-Whisper. The loop must wait for one
// download before it starts the next, and the plan must improve after each: first everything on
// Parakeet, then Swedish on KB-Whisper.
TEST_F(SpeechPlanStoreTest, DownloadMissingFetchesOneModelAfterTheOtherAndFollowsEach)
{
    settings.dictationLanguages = {Lang::swedish, Lang::english};
    auto &s = makeStore();
    auto run = spawn([&s] { return s.downloadMissing(); });
    clock.runUntilIdle();
    // KB-Whisper is absent from the list while Parakeet's download is still open.
    EXPECT_EQ(order, std::vector<QString>{"parakeet"});
    EXPECT_TRUE(s.isDownloading());

    parakeet.completeDownload();
    clock.runUntilIdle();
    EXPECT_EQ(s.plan.get().backend, TranscriptionBackend::parakeet);
    EXPECT_EQ(s.plan.get().pillLanguageCode, "AUTO");
    // One model is enough for a working plan, yet the other remains listed as missing, and the
    // loop goes on to fetch it.
    EXPECT_EQ(s.plan.get().missing, std::vector{SpeechAsset::kbWhisper()});
    EXPECT_EQ(order, (std::vector<QString>{"parakeet", "kbWhisper"}));

    kbWhisper.completeDownload();
    clock.runUntilIdle();
    ASSERT_TRUE(run.isDone());
    EXPECT_EQ(s.plan.get().backend, TranscriptionBackend::kbWhisper);
    EXPECT_EQ(s.plan.get().routes,
              (std::vector{SpeechPlan::Route::swedishToKBWhisper(), SpeechPlan::Route::everythingElseToParakeet()}));
    EXPECT_FALSE(s.isDownloading());
}

// Cancelling ends the running model's download and starts none of the rest.
TEST_F(SpeechPlanStoreTest, CancellingStopsTheRunningDownloadAndTheLoop)
{
    settings.dictationLanguages = {Lang::swedish, Lang::english};
    auto &s = makeStore();
    auto run = spawn([&s] { return s.downloadMissing(); });
    clock.runUntilIdle();
    // Makes sure there is a running download to cancel; otherwise the checks below could pass
    // without testing anything.
    ASSERT_TRUE(parakeet.isDownloadRunning());
    s.cancelDownloads();
    clock.runUntilIdle();
    ASSERT_TRUE(run.isDone());
    EXPECT_EQ(order, std::vector<QString>{"parakeet"});
    EXPECT_FALSE(parakeet.isDownloaded.get());
    EXPECT_EQ(kbWhisper.downloads, 0);
    EXPECT_FALSE(s.isDownloading());
    // Nothing was gained by the cancelled run, so Parakeet and KB-Whisper are both still missing.
    EXPECT_EQ(s.plan.get().missing.size(), 2u);
}

// Two loops at once would break the one-after-the-other order, so a call made while
// isDownloadingMissing is set returns without starting a download.
TEST_F(SpeechPlanStoreTest, ASecondStartWhileTheLoopRunsStartsNothing)
{
    settings.dictationLanguages = {Lang::swedish, Lang::english};
    auto &s = makeStore();
    auto first = spawn([&s] { return s.downloadMissing(); });
    clock.runUntilIdle();
    ASSERT_TRUE(s.isDownloadingMissing.get());
    auto second = spawn([&s] { return s.downloadMissing(); });
    clock.runUntilIdle();
    // The second call is done while the first still waits for Parakeet: it does not join the
    // running loop.
    EXPECT_TRUE(second.isDone());
    // The second loop would have found Parakeet busy and gone on to KB-Whisper at once.
    EXPECT_EQ(order, std::vector<QString>{"parakeet"});
    EXPECT_FALSE(kbWhisper.isDownloadRunning());

    parakeet.completeDownload();
    clock.runUntilIdle();
    kbWhisper.completeDownload();
    clock.runUntilIdle();
    ASSERT_TRUE(first.isDone());
    EXPECT_EQ(order, (std::vector<QString>{"parakeet", "kbWhisper"}));
    // The flag has to drop when the first loop ends, or later calls would be turned away as well.
    EXPECT_FALSE(s.isDownloadingMissing.get());
    EXPECT_FALSE(s.isDownloading());
}

// The loop moves on after a failure and leaves the failed model in the missing list. KB-Whisper
// alone cannot serve Swedish together with English, so the final plan has a problem and no
// backend.
TEST_F(SpeechPlanStoreTest, AFailedDownloadDoesNotStopTheNext)
{
    settings.dictationLanguages = {Lang::swedish, Lang::english};
    // With this off, completeDownload ends the download but the model does not count as
    // downloaded.
    parakeet.downloadSucceeds = false;
    auto &s = makeStore();
    auto run = spawn([&s] { return s.downloadMissing(); });
    clock.runUntilIdle();
    parakeet.completeDownload();
    clock.runUntilIdle();
    kbWhisper.completeDownload();
    clock.runUntilIdle();
    ASSERT_TRUE(run.isDone());
    EXPECT_EQ(s.plan.get().problem, SpeechPlan::Problem::swedishModelCannotHearEnglish());
    EXPECT_EQ(s.plan.get().missing, std::vector{SpeechAsset::parakeet()});
}

// The service still reports Parakeet as downloaded although its files are gone, and the first plan
// believes it. A refresh makes both services look again.
TEST_F(SpeechPlanStoreTest, RefreshSeesModelFilesThatWereDeleted)
{
    parakeet.isDownloaded = true;
    parakeet.onDisk = false;
    auto &s = makeStore();
    EXPECT_EQ(s.plan.get().backend, TranscriptionBackend::parakeet);
    s.refresh();
    EXPECT_EQ(parakeet.rechecks, 1);
    EXPECT_EQ(kbWhisper.rechecks, 1);
    // Read before the clock runs: the plan is already recomputed here, while the notification is
    // checked after the queue is drained.
    EXPECT_FALSE(s.plan.get().backend);
    EXPECT_EQ(s.plan.get().missing, std::vector{SpeechAsset::kbWhisper()});
    clock.runUntilIdle();
    EXPECT_EQ(notified, 1);
}

// A Parakeet model that fails to load counts as missing: English falls back to the system
// engine, and Parakeet is offered for download, until a download replaces it.
TEST_F(SpeechPlanStoreTest, ADamagedModelCountsAsMissing)
{
    recognizer.supported = recognizer.installed = {"en-US"};
    settings.dictationLanguages = {Lang::english};
    parakeet.isDownloaded = parakeet.onDisk = true;
    auto &s = makeStore();
    refreshLocales();
    EXPECT_EQ(s.plan.get().backend, TranscriptionBackend::parakeet);
    parakeet.damage = QStringLiteral("model.safetensors: the file ended early");
    clock.runUntilIdle();
    EXPECT_EQ(s.plan.get().backend, TranscriptionBackend::systemEngine);
    EXPECT_EQ(s.plan.get().missing, std::vector{SpeechAsset::parakeet()});
    // Nor is it the engine a failed one hands the recording to: it would only fail as well.
    EXPECT_FALSE(s.fallbackFor(TranscriptionBackend::systemEngine).backend);
    // Clearing the damage plays the part of a download that replaced the model.
    parakeet.damage = std::nullopt;
    clock.runUntilIdle();
    EXPECT_EQ(s.fallbackFor(TranscriptionBackend::systemEngine).backend, TranscriptionBackend::parakeet);
    parakeet.damage = QStringLiteral("model.safetensors: the file ended early");
    clock.runUntilIdle();

    // Parakeet is damaged again at this point, so a downloaded KB-Whisper leaves the plan in the
    // same state as if Parakeet had never been fetched: Swedish and English cannot be told apart.
    settings.dictationLanguages = {Lang::swedish, Lang::english};
    kbWhisper.isDownloaded = true;
    clock.runUntilIdle();
    EXPECT_FALSE(s.plan.get().backend);
    EXPECT_EQ(s.plan.get().missing, std::vector{SpeechAsset::parakeet()});
    parakeet.damage = std::nullopt;
    clock.runUntilIdle();
    EXPECT_EQ(s.plan.get().backend, TranscriptionBackend::kbWhisper);

    // A damaged KB-Whisper the same: Swedish goes to Parakeet until a download replaces it.
    kbWhisper.damage = QStringLiteral("The Whisper model computes values that are not numbers: its weights are damaged.");
    clock.runUntilIdle();
    EXPECT_EQ(s.plan.get().backend, TranscriptionBackend::parakeet);
    EXPECT_EQ(s.plan.get().degradation, SpeechPlan::Degradation::swedishOnParakeet);
    kbWhisper.damage = std::nullopt;
    clock.runUntilIdle();
    EXPECT_EQ(s.plan.get().backend, TranscriptionBackend::kbWhisper);
}

// The plan is for Swedish and never asks for de-DE, yet isDownloading must report a system model
// fetched directly through the manager.
TEST_F(SpeechPlanStoreTest, AnySystemModelDownloadCountsAsDownloading)
{
    recognizer.requests["de-DE"] = FakeSpeechRecognizer::Request::install;
    auto &s = makeStore();
    EXPECT_FALSE(s.isDownloading());
    auto run = spawn([this] { return manager.download(SpeechLocale("de-DE")); });
    clock.runUntilIdle();
    EXPECT_TRUE(s.isDownloading());
    recognizer.installations["de-DE"]->complete();
    clock.runUntilIdle();
    EXPECT_FALSE(s.isDownloading());
}

// The first half proves that a live store reads Parakeet's status after a settings change. Without
// it, the unchanged count in the second half would prove nothing.
TEST_F(SpeechPlanStoreTest, AStoreThatIsGoneIgnoresLateSignals)
{
    makeStore();
    int reads = parakeet.statusReads;
    settings.dictationLanguages = {Lang::english};
    clock.runUntilIdle();
    EXPECT_GT(parakeet.statusReads, reads) << "a live store recomputes its plan";

    settings.dictationLanguages = {Lang::swedish};
    // The store goes after the write and before the clock runs, so the recompute is already queued
    // when its target disappears.
    store.reset();
    // The count is taken afresh, since the live store's reads above have already raised it.
    reads = parakeet.statusReads;
    clock.runUntilIdle();  // the queued recompute finds no store
    EXPECT_EQ(parakeet.statusReads, reads);
}
