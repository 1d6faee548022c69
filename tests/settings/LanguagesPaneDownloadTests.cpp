// The models a user gets from the Languages pane: Parakeet from a local model hub, the tiny
// model of the fixtures, and KB-Whisper through a scripted runtime that the test holds open.

#include "inference/adapters/InferenceParakeetPackage.h"
#include "inference/core/Safetensors.h"
#include "inference/hub/FakeHub.h"
#include "settings/DownloadButton.h"
#include "settings/LanguagesPane.h"
#include "settings/SettingsRig.h"
#include "settings/SettingsView.h"
#include "settings/SpeechRoutingCard.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;
using Lang = DictationLanguage;
using RouteRow = SpeechRouting::RouteRow;

namespace {

// SORVIN_SOURCE_DIR has to be a string literal from the build, because it is joined to the path at
// compile time.
const QString kFixtures = QStringLiteral(SORVIN_SOURCE_DIR "/tests/fixtures/parakeet");
const QString kRepository = QStringLiteral("/mlx-community/parakeet-tdt-0.6b-v3");

// Yields an empty vector when the file does not open or has no "audio" tensor, so a caller cannot
// tell the two apart. The samples are returned as a vector of their own, since the file object
// ends with this function.
std::vector<float> fixtureAudio()
{
    auto file = inference::SafetensorsFile::open((kFixtures + QStringLiteral("/expected.safetensors")).toStdString());
    const inference::TensorView *audio = file.ok() ? file.value()->find("audio") : nullptr;
    return audio ? inference::toFloat(*audio) : std::vector<float>{};
}

// Member order matters here. The package is built from the folder's path and the hub's endpoint,
// so both come before it; the view comes last and is therefore destroyed before the services and
// the rig beneath it.
struct LanguagesDownloadTest : ::testing::Test {
    sorvin::testing::FakeHub hub;
    QTemporaryDir base;
    InferenceParakeetPackage package{base.path(), hub.endpoint()};
    SettingsRig rig;
    std::unique_ptr<PaneServices> services;
    std::unique_ptr<SettingsView> view;

    // Uses EXPECT and not ASSERT because gtest's fatal assertions return from the function, which
    // a constructor does not allow.
    LanguagesDownloadTest()
    {
        QJsonArray siblings;
        for (const char *name : {"config.json", "model.safetensors"}) {
            QFile f(kFixtures + "/" + name);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray content = f.readAll();
            // The listing entry and the download route are made from the same bytes, so what the
            // hub announces for a file agrees with what it then serves.
            siblings.append(sorvin::testing::FakeHub::sibling(QString::fromLatin1(name), content));
            hub.route(kRepository + "/resolve/main/" + name, {200, content});
        }
        hub.route("/api/models" + kRepository + "/revision/main",
                  {200, QJsonDocument(QJsonObject{{"siblings", siblings}}).toJson(QJsonDocument::Compact)});

        // The real Parakeet service over the hub, and a plan store that follows it.
        rig.plan.reset();
        // The rig's former plan store is gone by now, so it cannot reach the service that this
        // assignment destroys. The new store has to be built afterwards, from the new service.
        rig.parakeetService = std::make_unique<ParakeetService>(package);
        rig.plan = std::make_unique<SpeechPlanStore>(*rig.settings, *rig.parakeetService, *rig.kbWhisper, *rig.models);
        // Both must be set before a download starts: the scripted runtime reports 0.3 and then
        // waits for the gate, which gives the tests a steady halfway state to look at.
        rig.whisper.holdDownload = true;
        rig.whisper.progressSteps = {0.3};
        rig.settings->dictationLanguages = {Lang::swedish, Lang::english};
        rig.clock.runUntilIdle();
        // Taken after the swap above, so that the view gets the new Parakeet service and plan
        // store and not the rig's first ones.
        services = std::make_unique<PaneServices>(rig.services());
        view = std::make_unique<SettingsView>(*services);
        rig.router.pane = SettingsPane::languages;
    }

    // Looked up anew on each call because switching panes replaces the widget. The result is null
    // while another pane is shown, so tests assert on it before use.
    LanguagesPane *pane() const { return dynamic_cast<LanguagesPane *>(view->paneWidget()); }
    // Two kinds of time have to advance: spinUntil waits on the real hub traffic, and each poll
    // also runs the rig's clock, on which the services' tasks continue. False means that the wait
    // ran out, hence the ASSERT around the calls.
    bool spin(const std::function<bool()> &done)
    {
        return spinUntil([&] {
            rig.clock.runUntilIdle();
            return done();
        }, 20000);
    }
    // Qt holds back deleteLater() until control returns to an event loop, and a test body is not
    // in one. Delivering those events here makes the old pane's destruction happen before the
    // caller goes on.
    void switchTo(SettingsPane shown)
    {
        rig.router.pane = shown;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace

TEST_F(LanguagesDownloadTest, ModelsDownloadedFromThePaneOutliveItAndItsWindowAndEndInstalled)
{
    ASSERT_NE(pane(), nullptr);
    DownloadButton *button = pane()->routingCard()->downloadButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Download Parakeet and KB-Whisper small — ≈ 3.5 GB"));

    button->click();
    button->click();  // pressed again before the card has redrawn
    // Checked without waiting: the progress is set within the click itself.
    EXPECT_TRUE(rig.parakeetService->downloadProgress.get().has_value());

    // Leaving the pane destroys it; the download belongs to the services and goes on.
    QPointer<QWidget> first = pane();
    switchTo(SettingsPane::general);
    // A QPointer turns null when its widget is destroyed, so this shows real destruction and not
    // mere hiding.
    EXPECT_TRUE(first.isNull());
    ASSERT_TRUE(spin([&] { return rig.whisper.downloads == 1; })) << "Parakeet done, KB-Whisper's turn";
    EXPECT_FALSE(rig.parakeetService->lastError.get()) << rig.parakeetService->lastError.get()->toStdString();
    EXPECT_TRUE(rig.parakeetService->isDownloaded.get());
    ASSERT_TRUE(spin([&] { return rig.plan->plan.get().missing == std::vector{SpeechAsset::kbWhisper()}; }));

    // Closing the window takes nothing with it either; a new window's pane shows the download
    // that still runs, and no button to start another.
    view.reset();
    view = std::make_unique<SettingsView>(*services);
    switchTo(SettingsPane::languages);
    ASSERT_NE(pane(), nullptr);
    SpeechRoutingCard *card = pane()->routingCard();
    EXPECT_EQ(card->routing().routes, (std::vector<RouteRow>{SpeechRouting::routeRow(SpeechPlan::Route::allToParakeet())}));
    ASSERT_TRUE(card->routing().block);
    EXPECT_EQ(card->routing().block->title, QStringLiteral("Swedish is running on Parakeet"));
    // The 0.3 is the scripted progress step; no size is known for this model here, so the amount
    // is the bare percentage.
    EXPECT_EQ(card->routing().block->progress,
              (std::vector<SpeechRouting::ProgressRow>{{QStringLiteral("KB-Whisper small"), 0.3, QStringLiteral("30%")}}));
    EXPECT_EQ(card->downloadButton(), nullptr);

    // The card has no button to click at this point, so the pane's own entry point is called.
    pane()->startDownload();  // what a press would do
    for (int i = 0; i < 20; ++i) {  // nothing to wait for: let anything it started run a while
        rig.clock.runUntilIdle();
        QCoreApplication::processEvents();
    }
    // The counts cover the whole test so far: the double click, the change of pane, the new window
    // and the direct call together made one KB-Whisper download, one listing request and one fetch
    // of the weights.
    EXPECT_EQ(rig.whisper.downloads, 1);
    EXPECT_EQ(hub.hits("/api/models" + kRepository + "/revision/main"), 1);
    EXPECT_EQ(hub.hits(kRepository + "/resolve/main/model.safetensors"), 1);

    // Releases the download that holdDownload kept waiting, so that it can finish.
    rig.whisper.gate.resume(0);
    ASSERT_TRUE(spin([&] { return !rig.plan->isDownloading(); }));
    EXPECT_TRUE(rig.kbWhisper->isDownloaded.get());
    // Redrawn by hand so that the routes read next reflect the finished download without waiting
    // for the card's own update.
    pane()->redraw();
    EXPECT_EQ(card->routing().routes,
              (std::vector<RouteRow>{SpeechRouting::routeRow(SpeechPlan::Route::swedishToKBWhisper()),
                                     SpeechRouting::routeRow(SpeechPlan::Route::everythingElseToParakeet())}));
    EXPECT_FALSE(card->routing().block);
    EXPECT_EQ(rig.plan->plan.get().backend, TranscriptionBackend::kbWhisper);

    // The next dictation's engine has the downloaded model.
    std::optional<QString> text;
    // The task writes into text by reference, so text is declared first and outlives it. The model
    // is a tiny fixture, which is why the check below asks for some text and not for particular
    // words.
    auto transcribe = spawn([&]() -> Task<void> {
        std::vector<float> audio = fixtureAudio();
        auto result = co_await rig.parakeetService->transcribe(std::move(audio));
        text = result.first;
    });
    ASSERT_TRUE(spin([&] { return text.has_value(); }));
    EXPECT_FALSE(text->isEmpty());
}

TEST_F(LanguagesDownloadTest, CancelUnderTheProgressEndsTheDownloadsWithoutAnError)
{
    ASSERT_NE(pane(), nullptr);
    pane()->routingCard()->downloadButton()->click();
    ASSERT_TRUE(spin([&] { return rig.whisper.downloads == 1; })) << "Parakeet done, KB-Whisper's turn";
    // The cancel button belongs to the progress state, so the card is redrawn before the button is
    // looked up.
    pane()->redraw();
    QuietButton *cancel = pane()->routingCard()->cancelButton();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(spin([&] { return !rig.plan->isDownloading(); }));
    EXPECT_FALSE(rig.kbWhisper->isDownloaded.get());
    // A cancelled download counts as ended, not as failed, so no error is left for the card to
    // show.
    EXPECT_FALSE(rig.kbWhisper->lastError.get());
    pane()->redraw();
    EXPECT_EQ(pane()->routingCard()->cancelButton(), nullptr);
    EXPECT_NE(pane()->routingCard()->downloadButton(), nullptr) << "it can be started again";
}
