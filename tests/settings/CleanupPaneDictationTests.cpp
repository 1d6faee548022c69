// The Cleanup pane's whole road: the local model downloaded from a local model hub (the tiny
// generated Qwen3) with the Model tab's button, a level and a rule for the app in front set in
// the pane, and the next dictation into that app cleaned by the downloaded model with them.

#include "inference/adapters/InferenceLocalModelRuntime.h"
#include "inference/hub/FakeHub.h"
#include "settings/AppChooser.h"
#include "settings/AppRuleAddSection.h"
#include "settings/AppRulesTab.h"
#include "settings/ChoiceCard.h"
#include "settings/CleanupLevelTab.h"
#include "settings/CleanupModelTab.h"
#include "settings/CleanupPane.h"
#include "settings/DownloadButton.h"
#include "settings/LocalModelCard.h"
#include "settings/OverridePickers.h"
#include "settings/PaneTestHelpers.h"
#include "settings/SettingsRig.h"
#include "stores/DictationRecord.h"
#include "support/DictationRig.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

using namespace sorvin;
using namespace sorvin::test;

namespace {

// The path is built from the source directory given at compile time, so the test can run from any
// working directory.
const QString kFixtures = QStringLiteral(SORVIN_SOURCE_DIR "/tests/fixtures/inference/tiny-qwen3");
// The leading slash lets this be joined directly into both the file routes and the listing route.
const QString kRepository = QStringLiteral("/mlx-community/Qwen3-4B-4bit");

// The real runtime, keeping every user message the clean-up pass prepares.
class PromptLog {
public:
    // The lock is needed because prompts are added from the model's worker while the test reads
    // them from its own thread.
    void add(const QString &text)
    {
        std::lock_guard guard(m_lock);
        m_texts.push_back(text);
    }
    // Returns a copy made under the lock, so the caller can walk the list while more prompts
    // arrive.
    std::vector<QString> texts() const
    {
        std::lock_guard guard(m_lock);
        return m_texts;
    }

private:
    mutable std::mutex m_lock;
    std::vector<QString> m_texts;
};

// Wraps a session for the length of one perform call. Only prepareUser does more than forward. It
// holds plain references, so neither the session nor the log may go away before it.
class RecordingSession final : public LocalModelSession {
public:
    RecordingSession(LocalModelSession &inner, PromptLog &log) : m_inner(inner), m_log(log) {}
    Result<std::vector<int32_t>> prepareUser(const QString &text) override
    {
        // Logged before forwarding, so a text whose preparation fails is still recorded.
        m_log.add(text);
        return m_inner.prepareUser(text);
    }
    std::unique_ptr<LocalModelCaches> newCaches() override { return m_inner.newCaches(); }
    Result<LocalGeneration> generate(std::vector<int32_t> input, LocalModelCaches &caches,
                                     const LocalGenerationParameters &params, const std::function<bool()> &goOn) override
    {
        return m_inner.generate(std::move(input), caches, params, goOn);
    }

private:
    LocalModelSession &m_inner;
    PromptLog &m_log;
};

// Puts a RecordingSession between the caller and the real session. The shared pointer keeps the
// real model alive, while the log is borrowed from the runtime, which must therefore outlive every
// model it hands out.
class RecordingModel final : public LocalModel {
public:
    RecordingModel(std::shared_ptr<LocalModel> inner, PromptLog &log) : m_inner(std::move(inner)), m_log(log) {}
    void perform(const std::function<void(LocalModelSession &)> &body) override
    {
        // The wrapper lives on the stack and body is captured by reference. This relies on the
        // inner perform finishing the body before it returns, and the body must not keep the
        // session.
        m_inner->perform([&](LocalModelSession &session) {
            RecordingSession recording(session, m_log);
            body(recording);
        });
    }

private:
    std::shared_ptr<LocalModel> m_inner;
    PromptLog &m_log;
};

// Stands where the service expects its runtime and forwards everything to the real one. Models
// from both loading and downloading come back wrapped, so prompts are logged whichever way the
// service got its model.
class RecordingRuntime final : public LocalModelRuntime {
public:
    explicit RecordingRuntime(LocalModelRuntime &inner) : m_inner(inner) {}
    PromptLog prompts;
    int downloads = 0;

    QString localLocation(const QString &base, const QString &repositoryId) const override
    {
        return m_inner.localLocation(base, repositoryId);
    }
    void limitBufferCache(std::size_t bytes) override { m_inner.limitBufferCache(bytes); }
    Task<LoadResult> loadFolder(QString folder) override { co_return wrap(co_await m_inner.loadFolder(std::move(folder))); }
    QString downloadHost() const override { return m_inner.downloadHost(); }
    Task<LoadResult> download(QString base, QString repositoryId, QString revision, DownloadProgressHandler progress,
                              std::stop_token stop) override
    {
        // Counts attempts, before the outcome is known, so a failed download would count too.
        ++downloads;
        co_return wrap(co_await m_inner.download(std::move(base), std::move(repositoryId), std::move(revision),
                                                 std::move(progress), stop));
    }

private:
    LoadResult wrap(LoadResult loaded)
    {
        // A failure passes through unchanged, since there is no model to wrap and the service
        // should see the real error.
        if (!loaded.ok())
            return loaded;
        return std::shared_ptr<LocalModel>(std::make_shared<RecordingModel>(loaded.value(), prompts));
    }
    LocalModelRuntime &m_inner;
};

// A parent widget for the pane. Qt's parent ownership deletes the pane with it, so the pointer
// kept here is only for access.
struct Window : QWidget {
    explicit Window(PaneServices &services)
    {
        auto *layout = new QVBoxLayout(this);
        pane = new CleanupPane(services, this);
        layout->addWidget(pane);
        resize(695, 760);
    }
    CleanupPane *pane;
};

// Member order matters: the hub must exist before the runtime asks for its address, the recorder
// wraps that runtime, and the dictation rig takes the recorder. Destruction runs the other way, so
// nothing outlives what it borrows. The pane's services use the dictation rig's settings and
// clean-up service, which is how a choice in the pane reaches the next dictation.
struct CleanupPaneDictationTest : ::testing::Test {
    sorvin::testing::FakeHub hub;
    InferenceLocalModelRuntime inference{hub.endpoint()};
    RecordingRuntime runtime{inference};
    SettingsRig window;
    DictationRig dictation{&runtime};
    PaneServices services = window.services(*dictation.settings, *dictation.localCleanup);

    CleanupPaneDictationTest()
    {
        QJsonArray siblings;
        for (const char *name : {"config.json", "model.safetensors", "tokenizer.json", "tokenizer_config.json"}) {
            // EXPECT is used because the ASSERT macros return from the function, which a
            // constructor does not allow.
            QFile f(kFixtures + "/" + name);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
            const QByteArray content = f.readAll();
            // The listing entry and the served file come from the same bytes, so the two cannot
            // disagree.
            siblings.append(sorvin::testing::FakeHub::sibling(QString::fromLatin1(name), content));
            hub.route(kRepository + "/resolve/main/" + name, {200, content});
        }
        hub.route("/api/models" + kRepository + "/revision/main",
                  {200, QJsonDocument(QJsonObject{{"siblings", siblings}}).toJson(QJsonDocument::Compact)});
        // The chooser lists running apps. Making the front app the only one puts it first in the
        // menu used below.
        window.apps.running = {dictation.frontApp};
    }

    // Each turn runs the work queued on the rig's clock, then looks at the condition. Objects
    // given to deleteLater go only when a DeferredDelete event is delivered, so those are sent by
    // hand; replaced widgets would otherwise linger while the test waits.
    bool waitFor(const std::function<bool()> &done)
    {
        return spinUntil([&] {
            dictation.clock.runUntilIdle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return done();
        }, 60000);
    }
};

}  // namespace

TEST_F(CleanupPaneDictationTest, TheModelDownloadedFromTheModelTabCleansTheNextDictationWithThePanesRule)
{
    // Held by pointer so the window can be destroyed halfway through the test.
    auto view = std::make_unique<Window>(services);
    CleanupPane *pane = view->pane;
    pane->showTab(CleanupPane::CleanupTab::model);
    dictation.clock.runUntilIdle();
    ASSERT_FALSE(dictation.localCleanup->isDownloaded.get());
    DownloadButton *download = pane->modelTab()->localModelCard()->downloadButton();
    ASSERT_NE(download, nullptr);
    download->click();
    // Progress is set within the click itself. An optional holding 0.0 still counts as true, so
    // this means running and not advanced.
    EXPECT_TRUE(dictation.localCleanup->downloadProgress.get()) << "the download runs in the service";
    ASSERT_TRUE(waitFor([&] { return !dictation.localCleanup->downloadProgress.get(); }));
    // The message reads the error only when the assertion fails, which is when there is one.
    ASSERT_FALSE(dictation.localCleanup->lastError.get()) << dictation.localCleanup->lastError.get()->toStdString();
    ASSERT_TRUE(waitFor([&] { return pane->modelTab()->localModelCard()->removeButton() != nullptr; })) << "Model installed";
    EXPECT_TRUE(QFile::exists(dictation.localCleanup->modelDirectory() + QStringLiteral("/model.safetensors")));
    // One hit shows that the weights were fetched once and not again after installing.
    EXPECT_EQ(hub.hits(kRepository + "/resolve/main/model.safetensors"), 1);

    // A level for every app, and a rule of its own for the app in front.
    pane->showTab(CleanupPane::CleanupTab::level);
    click(pane->levelTab()->levelCard(CleanupLevel::low));
    pane->showTab(CleanupPane::CleanupTab::tones);
    AppRuleAddSection *add = pane->rulesTab()->addSection();
    QMenu *apps = add->chooser()->openMenu();
    ASSERT_EQ(apps->actions().value(0)->text(), dictation.frontApp.name);
    apps->actions()[0]->trigger();
    choose(add->tonePicker(), 0);   // Email
    choose(add->levelPicker(), 4);  // Medium
    add->addButton()->click();
    // The pane, the rule section and the download button all go with the window, so none of those
    // pointers may be used from here on.
    view.reset();  // the window goes; the settings stay

    // The global level and the rule's level differ on purpose. Only then can the prompt show which
    // of them the pass used.
    EXPECT_EQ(dictation.settings->cleanupLevel.get(), CleanupLevel::low);
    EXPECT_EQ(dictation.settings->toneOverrides.get().at(dictation.frontApp.appId), ToneCategory::email);
    EXPECT_EQ(dictation.settings->cleanupLevelOverrides.get().at(dictation.frontApp.appId), CleanupLevel::medium);

    // Prompts logged up to now are skipped later, so only those of this dictation are searched.
    const std::size_t before = runtime.prompts.texts().size();
    dictation.nextTranscript.text = QStringLiteral("so um we meet at noon tomorrow");
    DictationController &controller = dictation.controller();
    // The key is held while capture begins and released before the commit, as in a real press of
    // one second.
    dictation.keyState.down.insert(ModifierKey::rightControl);
    controller.handleEffect(HotkeyStateMachine::Effect::beginCapture, false);
    dictation.clock.advanceSeconds(1.0);
    dictation.keyState.down.clear();
    controller.handleEffect(HotkeyStateMachine::Effect::commit, false);
    // The pass runs on the model's worker in real time; the budget's clock stands still meanwhile.
    using Kind = DictationController::Phase::Kind;
    ASSERT_TRUE(waitFor([&] { return !controller.phase.get().is(Kind::cleaning); }));
    // Advanced only after the phase has left cleaning. Moving the clock earlier could use up the
    // budget while the worker is still busy, and the raw transcript would be inserted instead.
    dictation.clock.advanceSeconds(12);
    ASSERT_TRUE(waitFor([&] { return controller.phase.get().is(Kind::idle); }));
    const auto records = dictation.history->fetchAll();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0]->cleanupSeconds().has_value()) << "a clean-up pass ran";
    EXPECT_FALSE(dictation.field->text.value_or(QString()).trimmed().isEmpty()) << "the tiny model's words are noise, but text arrived";
    // Still one: the dictation used the model already downloaded.
    EXPECT_EQ(runtime.downloads, 1);
    EXPECT_FALSE(controller.cleanupUnavailableNotice.get());

    // The pass asked the downloaded model about this transcript with the rule's tone and level.
    const std::vector<QString> prompts = runtime.prompts.texts();
    // The log only grows, so the earlier count is always a valid starting point.
    const auto asked = std::find_if(prompts.begin() + std::ptrdiff_t(before), prompts.end(), [](const QString &p) {
        return p.contains(QStringLiteral("so um we meet at noon tomorrow"));
    });
    ASSERT_NE(asked, prompts.end());
    EXPECT_TRUE(asked->contains(PromptBuilder::toneLine(ToneCategory::email))) << asked->toStdString();
    EXPECT_TRUE(asked->contains(QStringLiteral("fix obvious grammar slips"))) << "medium, not the global low";
}
