// test-libs: sorvin_all
// What the languages page shows for each plan, and the page itself: rows that toggle from
// anywhere, a download that starts from it, its failure until the next try, and models that
// arrived meanwhile.

#include "onboarding/LanguagesPage.h"
#include "onboarding/LanguagesStepModel.h"
#include "onboarding/OnboardingPieces.h"
#include "onboarding/OnboardingRig.h"
#include "shell/Styles.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"
#include "support/GoldenImage.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;
using Lang = DictationLanguage;
using Route = SpeechPlan::Route;
using Progress = LanguagesStepModel::ProgressRow;

const Progress kParakeetInstalled{"Parakeet", Progress::State::installed, 0, "Installed"};

TEST(LanguagesStepModel, EachPlanShowsItsRoutesExplanationsAndDownloads)
{
    const std::vector<SpeechLocale> english{SpeechLocale(QStringLiteral("en-US"))};
    // The inputs come first, then what the page must show. Fields with a default may be left out
    // of a row, and an optional without a value means that the element must be absent, not that it
    // goes unchecked.
    struct Case {
        const char *name;
        std::vector<Lang> languages;
        bool parakeet, kbWhisper;
        std::vector<SpeechLocale> installed;
        bool downloading;
        QStringList routes;
        bool noLanguage, swedish, parakeetNeeded;
        std::optional<QString> button;
        std::optional<QString> onDisk = {};
        std::vector<Progress> progress = {};
        std::optional<QString> degradation = {};  // the title of the block
    };
    const Case cases[] = {
        {"nothing chosen", {}, false, false, english, false, {}, true, false, false, std::nullopt},
        {"English on the system engine", {Lang::english}, false, false, english, false,
         {"Everything you say → Pocketsphinx, listening for English"}, false, false, false,
         QStringLiteral("Download Parakeet (≈ 2.5 GB)"), std::nullopt, {}, QStringLiteral("English is running on Pocketsphinx")},
        {"English on Parakeet", {Lang::english}, true, false, english, false,
         {"Everything you say → Parakeet, which works out the language"}, false, false, false, std::nullopt,
         "Installed: Parakeet"},
        {"English without its model, no install hint known", {Lang::english}, false, false, {}, false, {}, false, false,
         false, QStringLiteral("Download Pocketsphinx's English model")},
        {"both languages, nothing downloaded", {Lang::swedish, Lang::english}, false, false, english, false, {}, false,
         false, false, QStringLiteral("Download Parakeet and KB-Whisper small — ≈ 3.5 GB")},
        {"both languages, both models", {Lang::swedish, Lang::english}, true, true, english, false,
         {"Swedish → KB-Whisper small", "Everything else → Parakeet"}, false, true, false, std::nullopt,
         "Installed: Parakeet, KB-Whisper small"},
        {"KB-Whisper cannot tell English", {Lang::swedish, Lang::english}, false, true, english, false, {}, false, false,
         true, QStringLiteral("Download Parakeet (≈ 2.5 GB)"), "Installed: KB-Whisper small"},
        {"Swedish on Parakeet for now", {Lang::swedish}, true, false, english, false,
         {"Everything you say → Parakeet, which works out the language"}, false, false, false,
         QStringLiteral("Download KB-Whisper small (≈ 1.0 GB)"), "Installed: Parakeet", {},
         QStringLiteral("Swedish is running on Parakeet")},
        {"Swedish only", {Lang::swedish}, false, true, english, false, {"Everything you say → KB-Whisper small"}, false,
         false, false, std::nullopt, "Installed: KB-Whisper small"},
        {"downloading both", {Lang::swedish, Lang::english}, false, false, english, true, {}, false, false, false,
         std::nullopt, std::nullopt,
         {{"Parakeet", Progress::State::downloading, 0.4, "0.8 of 2.0 GB · 40%"},
          {"KB-Whisper small", Progress::State::waiting, 0, "waiting…"}}},
        {"Parakeet done, KB-Whisper downloading", {Lang::swedish, Lang::english}, true, false, english, true,
         {"Everything you say → Parakeet, which works out the language"}, false, false, false, std::nullopt,
         std::nullopt, {kParakeetInstalled, {"KB-Whisper small", Progress::State::waiting, 0, "waiting…"}},
         QStringLiteral("Swedish is running on Parakeet")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SpeechRoutingInputs in;
        // The plan is worked out from the languages and the models present, not written by hand,
        // so each row also covers how the plan picks its routes.
        in.plan = SpeechPlan::make(c.languages, c.parakeet, c.kbWhisper, c.installed, SpeechLocale(QStringLiteral("en-US")));
        in.languages = c.languages;
        in.isDownloading = c.downloading;
        // Only Parakeet gets a progress entry, so KB-Whisper has to show as waiting. The size
        // reported by the download wins over the catalogue: 0.4 of 2,000,000,000 bytes reads "0.8
        // of 2.0 GB", although the button would offer about 2.5 GB.
        if (c.downloading && !c.parakeet)
            in.progress[SpeechAsset::parakeet().id()] = DownloadProgress(0.4, 2'000'000'000);  // as listed, not as catalogued
        const LanguagesStepModel m = LanguagesStepModel::make(in);
        EXPECT_EQ(m.routes, c.routes);
        EXPECT_EQ(m.noLanguageCaption.has_value(), c.noLanguage);
        EXPECT_EQ(m.swedishExplanation, c.swedish);
        EXPECT_EQ(m.parakeetRequirement, c.parakeetNeeded);
        EXPECT_EQ(m.downloadButton, c.button);
        EXPECT_EQ(m.progress, c.progress);
        EXPECT_EQ(m.degradationTitle, c.degradation);
        // The title and the body of the block come together or not at all.
        EXPECT_EQ(m.degradationBody.has_value(), c.degradation.has_value());
        EXPECT_EQ(m.installed, c.onDisk);
        EXPECT_EQ(m.downloading, c.downloading);
        // Both languages have a row whatever is chosen, with Swedish first, even when the chosen
        // list names them in another order or is empty.
        ASSERT_EQ(m.rows.size(), 2u);
        EXPECT_EQ(m.rows[0].name, QStringLiteral("Swedish"));
        EXPECT_EQ(m.rows[1].name, QStringLiteral("English"));
        EXPECT_EQ(m.rows[0].chosen, std::count(c.languages.begin(), c.languages.end(), Lang::swedish) == 1);
    }
    // A code without a listed language name is shown as it stands.
    EXPECT_EQ(LanguagesStepModel::routeDescription(Route::allToSystemEngine(QStringLiteral("SV"))),
              QStringLiteral("Everything you say → Pocketsphinx, listening for SV"));
}

TEST(LanguagesStepModel, FailuresShowUntilTheNextTryAndAPackagedModelIsNamedNotDownloaded)
{
    SpeechRoutingInputs in;
    const std::vector<Lang> both{Lang::swedish, Lang::english};
    in.plan = SpeechPlan::make(both, false, false, {}, SpeechLocale(QStringLiteral("en-US")));
    in.languages = both;
    // Failures are keyed by model id. The second entry belongs to no model of this plan and must
    // be left out, so the page does not report errors that are not its own.
    in.failures = {{SpeechAsset::parakeet().id(), QStringLiteral("Could not download the Parakeet model: The host was not found.")},
                   {QStringLiteral("elsewhere"), QStringLiteral("not one of these models")}};
    LanguagesStepModel m = LanguagesStepModel::make(in);
    EXPECT_EQ(m.failures, QStringList{QStringLiteral("Could not download the Parakeet model: The host was not found.")});
    EXPECT_TRUE(m.downloadButton) << "the next try";
    // The failure is still in the inputs here. The running download alone hides it.
    in.isDownloading = true;
    EXPECT_TRUE(LanguagesStepModel::make(in).failures.isEmpty()) << "a running download shows its progress instead";

    // English without Pocketsphinx's model: the package to install, never a download button.
    SpeechRoutingInputs english;
    english.languages = {Lang::english};
    english.plan = SpeechPlan::make(english.languages, false, false, {}, SpeechLocale(QStringLiteral("en-US")));
    // The hint is filed under the id of the plan's first missing model. With that hint the page
    // shows an instruction, while the same state without one, in the table above, offers a button.
    english.installHints = {{english.plan.missing.front().id(),
                             QStringLiteral("install the package pocketsphinx-en-us (sudo apt install pocketsphinx-en-us)")}};
    m = LanguagesStepModel::make(english);
    EXPECT_FALSE(m.downloadButton);
    // The hint is placed inside a full sentence and the final period is added here, so hints are
    // written without one.
    EXPECT_EQ(m.installHint, QStringLiteral("The package with Pocketsphinx's English model is missing: install the package "
                                            "pocketsphinx-en-us (sudo apt install pocketsphinx-en-us)."));
}

namespace {

// The first-run window shown on its languages page, over a rig with the given languages.
struct LanguagesPageTest : ::testing::Test {
    // Declared before the view, so it is destroyed after it: the view is built from the rig and
    // must not outlive it.
    OnboardingRig rig;
    std::unique_ptr<OnboardingView> view;
    // Not owned: it points at the page inside the view and is valid only as long as the view keeps
    // that page.
    LanguagesPage *page = nullptr;

    // The languages are stored and the plan refreshed before the view is built, so the page starts
    // from the finished plan. A failed assertion here leaves only this function, which is why
    // callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void open(std::vector<Lang> languages)
    {
        rig.settings->dictationLanguages = std::move(languages);
        rig.clock.runUntilIdle();
        rig.plan->refresh();
        view = rig.makeView();
        // Four steps lead from the first page to the languages page. The cast below fails if the
        // order of the pages changes.
        for (int i = 0; i < 4; ++i)
            view->advance();
        // Rendering at the window's size gives the rows their real geometry, which the click test
        // needs to find a point inside one.
        grabWidget(*view, QSize(OnboardingView::kWidth, OnboardingView::kHeight));
        page = dynamic_cast<LanguagesPage *>(view->page());
        ASSERT_NE(page, nullptr);
    }
    // Runs the waiting tasks, then delivers the posted Qt events those tasks caused, then runs the
    // tasks that the events started. With one pass fewer, the page could still show the state
    // before the change.
    void settle()
    {
        rig.clock.runUntilIdle();
        QCoreApplication::sendPostedEvents();
        rig.clock.runUntilIdle();
    }
    void waitForTheDownloads()
    {
        // Settling inside the condition is what moves the download forward; merely waiting would
        // leave its tasks queued. The last settle lets the page take in the final state.
        ASSERT_TRUE(spinUntil([&] {
            settle();
            return !rig.plan->isDownloading();
        }));
        settle();
    }
};

}  // namespace

TEST_F(LanguagesPageTest, RowsToggleFromAnywhereAndTheDownloadRunsFromThePage)
{
    ASSERT_NO_FATAL_FAILURE(open({Lang::english}));

    RowButton *swedish = page->languageRow(Lang::swedish);
    // Four pixels from the right edge at half height, a point away from the row's text, to show
    // that the whole row takes the click.
    const QPoint blank(swedish->width() - 4, swedish->height() / 2);
    // A click needs both events: the press arms the row and the release inside it toggles it.
    QMouseEvent press(QEvent::MouseButtonPress, blank, swedish->mapToGlobal(blank), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, blank, swedish->mapToGlobal(blank), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(swedish, &press);
    QApplication::sendEvent(swedish, &release);
    settle();
    // A language that is switched on goes to the end of the list, so English stays first.
    EXPECT_EQ(rig.settings->dictationLanguages.get(), (std::vector<Lang>{Lang::english, Lang::swedish}));
    ASSERT_NE(page->downloadButton(), nullptr);
    EXPECT_EQ(page->downloadButton()->text(), QStringLiteral("Download Parakeet and KB-Whisper small — ≈ 3.5 GB"));

    // Swedish alone, Parakeet in place: KB-Whisper is what is missing. Its download runs in the
    // services; the page shows its progress in place of the button, then the routes.
    rig.settings->dictationLanguages = {Lang::swedish};
    // Putting the model on the rig's disk changes nothing by itself. The refresh on the next line
    // makes the plan look again.
    rig.parakeet.onDisk = true;
    rig.plan->refresh();
    settle();
    ASSERT_NE(page->downloadButton(), nullptr);
    EXPECT_EQ(page->downloadButton()->text(), QStringLiteral("Download KB-Whisper small (≈ 1.0 GB)"));
    // Keeps the download from finishing, so its progress can be read while it runs. The gate
    // further down lets it go on.
    rig.whisper.holdDownload = true;
    rig.whisper.progressSteps = {DownloadProgress(0.3, 900'000'000)};
    page->downloadButton()->click();
    settle();
    EXPECT_EQ(page->downloadButton(), nullptr);
    // Parakeet is listed as installed next to the running download. The amount is rounded for
    // display: 0.3 of 900,000,000 bytes is 0.27 GB and reads "0.3 of 0.9 GB".
    EXPECT_EQ(page->model().progress, (std::vector<Progress>{kParakeetInstalled,
                                                             {"KB-Whisper small", Progress::State::downloading, 0.3,
                                                              "0.3 of 0.9 GB · 30%"}}));
    rig.whisper.gate.resume(0);
    ASSERT_NO_FATAL_FAILURE(waitForTheDownloads());
    EXPECT_EQ(page->downloadButton(), nullptr);
    EXPECT_TRUE(page->model().progress.empty());
    EXPECT_EQ(page->model().installed, QStringLiteral("Installed: Parakeet, KB-Whisper small"))
        << "what was fetched ends installed";
    // Only Swedish is chosen, but with both models present everything else still goes to Parakeet.
    EXPECT_EQ(page->model().routes, (QStringList{"Swedish → KB-Whisper small", "Everything else → Parakeet"}));
}

TEST_F(LanguagesPageTest, ARunningDownloadCanBeCancelledThereWithoutAnError)
{
    // Set before the page opens, so the first plan counts it and KB-Whisper is the one model left
    // to download.
    rig.parakeet.onDisk = true;
    ASSERT_NO_FATAL_FAILURE(open({Lang::swedish}));
    EXPECT_EQ(page->cancelButton(), nullptr);
    // The download must still be running when the cancel button is clicked. The gate is never
    // resumed, so the cancel alone has to end it.
    rig.whisper.holdDownload = true;
    page->downloadButton()->click();
    settle();
    ASSERT_NE(page->cancelButton(), nullptr);
    page->cancelButton()->click();
    ASSERT_NO_FATAL_FAILURE(waitForTheDownloads());
    EXPECT_EQ(page->cancelButton(), nullptr);
    ASSERT_NE(page->downloadButton(), nullptr) << "the download can start again";
    EXPECT_TRUE(page->model().failures.isEmpty()) << "a cancel is no failure";
    // The service is checked as well as the page: a cancel leaves no stored error and no model
    // marked as downloaded.
    EXPECT_FALSE(rig.kbWhisper->lastError.get());
    EXPECT_FALSE(rig.kbWhisper->isDownloaded.get());
}

TEST_F(LanguagesPageTest, AFailedDownloadSaysWhyUntilTheNextTry)
{
    rig.parakeet.onDisk = true;
    ASSERT_NO_FATAL_FAILURE(open({Lang::swedish}));
    // Finds the errors as the user would, by the warning colour of the visible text. Visibility is
    // asked relative to the page, so the answer does not depend on the window being on screen.
    auto failures = [&] {
        QStringList texts;
        for (auto *text : page->findChildren<WrappedText *>())
            if (text->color() == Theme::destructive && text->isVisibleTo(page))
                texts << text->text();
        return texts;
    };

    rig.whisper.downloadError = QStringLiteral("The host was not found.");
    ASSERT_NE(page->downloadButton(), nullptr);
    page->downloadButton()->click();
    ASSERT_NO_FATAL_FAILURE(waitForTheDownloads());
    ASSERT_EQ(failures().size(), 1);
    // Only the end is compared, so the words that introduce the reason may change while the reason
    // itself must stay whole.
    EXPECT_TRUE(failures().front().endsWith(QStringLiteral("The host was not found."))) << failures().front().toStdString();
    ASSERT_NE(page->downloadButton(), nullptr) << "the button is back for the next try";

    rig.whisper.downloadError.reset();
    // Held on purpose: the old message must be gone while the second try is still running, not
    // just after it has succeeded.
    rig.whisper.holdDownload = true;
    page->downloadButton()->click();
    settle();
    EXPECT_TRUE(failures().isEmpty()) << "the next try clears it";
    rig.whisper.gate.resume(0);
    ASSERT_NO_FATAL_FAILURE(waitForTheDownloads());
    // The message must not come back once the download has ended.
    EXPECT_TRUE(failures().isEmpty());
}
