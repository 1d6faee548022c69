// test-libs: sorvin_all
// What the languages page shows for each plan, and the page itself: rows that toggle from
// anywhere, a download that starts from it, and models that arrived meanwhile.

#include "onboarding/LanguagesPage.h"
#include "onboarding/LanguagesStepModel.h"
#include "onboarding/OnboardingPieces.h"
#include "onboarding/OnboardingRig.h"
#include "shell/Styles.h"
#include "support/GoldenImage.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;
using Lang = DictationLanguage;
using Route = SpeechPlan::Route;
using Progress = LanguagesStepModel::ProgressRow;

TEST(LanguagesStepModel, EachPlanShowsItsRoutesExplanationsAndDownloads)
{
    const std::vector<SpeechLocale> english{SpeechLocale(QStringLiteral("en-US"))};
    struct Case {
        const char *name;
        std::vector<Lang> languages;
        bool parakeet, kbWhisper;
        std::vector<SpeechLocale> installed;
        bool downloading;
        QStringList routes;
        bool noLanguage, swedish, parakeetNeeded;
        std::optional<QString> button;
        std::vector<Progress> progress = {};
        std::optional<QString> degradation = {};  // the title of the block
    };
    const Case cases[] = {
        {"nothing chosen", {}, false, false, english, false, {}, true, false, false, std::nullopt},
        {"English on the system engine", {Lang::english}, false, false, english, false,
         {"Everything you say → Pocketsphinx, listening for English"}, false, false, false,
         QStringLiteral("Download Parakeet (≈ 2510 MB)"), {}, QStringLiteral("English is running on Pocketsphinx")},
        {"English on Parakeet", {Lang::english}, true, false, english, false,
         {"Everything you say → Parakeet, which works out the language"}, false, false, false, std::nullopt},
        {"English without its model", {Lang::english}, false, false, {}, false, {}, false, false, false,
         QStringLiteral("Download Pocketsphinx's English model")},
        {"both languages, nothing downloaded", {Lang::swedish, Lang::english}, false, false, english, false, {}, false,
         false, false, QStringLiteral("Download both models — ≈ 3479 MB")},
        {"both languages, both models", {Lang::swedish, Lang::english}, true, true, english, false,
         {"Swedish → KB-Whisper small", "Everything else → Parakeet"}, false, true, false, std::nullopt},
        {"KB-Whisper cannot tell English", {Lang::swedish, Lang::english}, false, true, english, false, {}, false, false,
         true, QStringLiteral("Download Parakeet (≈ 2510 MB)")},
        {"Swedish on Parakeet for now", {Lang::swedish}, true, false, english, false,
         {"Everything you say → Parakeet, which works out the language"}, false, false, false,
         QStringLiteral("Download KB-Whisper small (≈ 969 MB)"), {}, QStringLiteral("Swedish is running on Parakeet")},
        {"Swedish only", {Lang::swedish}, false, true, english, false, {"Everything you say → KB-Whisper small"}, false,
         false, false, std::nullopt},
        {"downloading both", {Lang::swedish, Lang::english}, false, false, english, true, {}, false, false, false,
         std::nullopt, {{"Parakeet", 0.4}, {"KB-Whisper small", std::nullopt}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SpeechRoutingInputs in;
        in.plan = SpeechPlan::make(c.languages, c.parakeet, c.kbWhisper, c.installed, SpeechLocale(QStringLiteral("en-US")));
        in.languages = c.languages;
        in.isDownloading = c.downloading;
        if (c.downloading)
            in.progress[SpeechAsset::parakeet().id()] = 0.4;
        const LanguagesStepModel m = LanguagesStepModel::make(in);
        EXPECT_EQ(m.routes, c.routes);
        EXPECT_EQ(m.noLanguageCaption.has_value(), c.noLanguage);
        EXPECT_EQ(m.swedishExplanation, c.swedish);
        EXPECT_EQ(m.parakeetRequirement, c.parakeetNeeded);
        EXPECT_EQ(m.downloadButton, c.button);
        EXPECT_EQ(m.progress, c.progress);
        EXPECT_EQ(m.degradationTitle, c.degradation);
        EXPECT_EQ(m.degradationBody.has_value(), c.degradation.has_value());
        ASSERT_EQ(m.rows.size(), 2u);
        EXPECT_EQ(m.rows[0].name, QStringLiteral("Swedish"));
        EXPECT_EQ(m.rows[1].name, QStringLiteral("English"));
        EXPECT_EQ(m.rows[0].chosen, std::count(c.languages.begin(), c.languages.end(), Lang::swedish) == 1);
    }
    EXPECT_EQ(LanguagesStepModel::routeDescription(Route::allToSystemEngine(QStringLiteral("SV"))),
              QStringLiteral("Everything you say → Pocketsphinx, listening for SV"));
}

TEST(LanguagesPage, RowsToggleFromAnywhereAndTheDownloadRunsFromThePage)
{
    OnboardingRig rig;
    rig.settings->dictationLanguages = {Lang::english};
    rig.clock.runUntilIdle();
    auto view = rig.makeView();
    for (int i = 0; i < 4; ++i)
        view->advance();
    grabWidget(*view, QSize(OnboardingView::kWidth, OnboardingView::kHeight));
    auto settle = [&] {
        rig.clock.runUntilIdle();
        QCoreApplication::sendPostedEvents();
        rig.clock.runUntilIdle();
    };
    auto *page = dynamic_cast<LanguagesPage *>(view->page());
    ASSERT_NE(page, nullptr);

    RowButton *swedish = page->languageRow(Lang::swedish);
    const QPoint blank(swedish->width() - 4, swedish->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, blank, swedish->mapToGlobal(blank), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, blank, swedish->mapToGlobal(blank), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(swedish, &press);
    QApplication::sendEvent(swedish, &release);
    settle();
    EXPECT_EQ(rig.settings->dictationLanguages.get(), (std::vector<Lang>{Lang::english, Lang::swedish}));
    ASSERT_NE(page->downloadButton(), nullptr);
    EXPECT_EQ(page->downloadButton()->text(), QStringLiteral("Download both models — ≈ 3479 MB"));

    // Swedish alone, Parakeet in place: KB-Whisper is what is missing. Its download runs in the
    // services; the page shows its progress in place of the button, then the routes.
    rig.settings->dictationLanguages = {Lang::swedish};
    rig.parakeetPackage.onDisk = true;
    rig.plan->refresh();
    settle();
    ASSERT_NE(page->downloadButton(), nullptr);
    EXPECT_EQ(page->downloadButton()->text(), QStringLiteral("Download KB-Whisper small (≈ 969 MB)"));
    rig.whisperRuntime.holdDownload = true;
    rig.whisperRuntime.progressSteps = {0.3};
    page->downloadButton()->click();
    settle();
    EXPECT_EQ(page->downloadButton(), nullptr);
    EXPECT_EQ(page->model().progress, (std::vector<Progress>{{"KB-Whisper small", 0.3}}));
    rig.whisperRuntime.gate.resume(0);
    ASSERT_TRUE(spinUntil([&] {
        settle();
        return !rig.plan->isDownloading();
    }));
    settle();
    EXPECT_EQ(page->downloadButton(), nullptr);
    EXPECT_TRUE(page->model().progress.empty());
    EXPECT_EQ(page->model().routes, (QStringList{"Swedish → KB-Whisper small", "Everything else → Parakeet"}));
}
