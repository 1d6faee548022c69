/*
 * Checks the texts and control states of the about pane in two layers. The model tests fill an
 * Inputs value by hand and compare the texts derived from it, so they need no files or widgets.
 * The pane tests build a real AboutPane on a SettingsRig, place model files on disk and drive the
 * rig's settings, plan and clock. In those, the files come first, then the service is refreshed,
 * then the plan, and only then is the pane made. The last test compares whole renderings with
 * stored images.
 */
#include "settings/AboutPane.h"

#include "PaneTestHelpers.h"
#include "settings/SettingsRig.h"
#include "shell/Styles.h"
#include "shell/WindowLook.h"
#include "support/GoldenImage.h"

#include <QDir>
#include <QFile>
#include <QPushButton>

#include <gtest/gtest.h>

namespace sorvin::test {
namespace {

using Model = AboutPaneModel;
using Info = AboutPaneModel::ModelInfo;

TEST(AboutPaneModel, TheSpeechModelFollowsThePlansEngine)
{
    // Sizes are optional because an empty one means there are no files to measure, which is a
    // different text from a small size. Units step by 1024: 482,993,152 / 1,048,576 gives 460.62
    // MB, and 373,965 / 1024 gives 365 KB.
    const struct {
        const char *name;
        std::optional<TranscriptionBackend> backend;
        std::optional<QString> problem;
        std::optional<std::int64_t> parakeet, kbWhisper;
        Info info;
    } cases[] = {
        {"the system engine", TranscriptionBackend::systemEngine, {}, {}, {},
         {QStringLiteral("Pocketsphinx (Swedish (Sweden))"), QStringLiteral("Model from the system's packages")}},
        {"Parakeet on disk", TranscriptionBackend::parakeet, {}, 482'993'152, {},
         {QStringLiteral("Parakeet v3 (NVIDIA)"), QStringLiteral("≈ 460.62 MB when loaded")}},
        {"Parakeet folder emptied", TranscriptionBackend::parakeet, {}, {}, {},
         {QStringLiteral("Parakeet v3 (NVIDIA)"), QStringLiteral("Not downloaded")}},
        {"KB-Whisper", TranscriptionBackend::kbWhisper, {}, {}, 1536,
         {QStringLiteral("KB-Whisper small"), QStringLiteral("≈ 2 KB when loaded")}},
        {"under a megabyte", TranscriptionBackend::kbWhisper, {}, {}, 373965,
         {QStringLiteral("KB-Whisper small"), QStringLiteral("≈ 365 KB when loaded")}},
        {"no language", std::nullopt, QStringLiteral("No dictation language selected"), {}, {},
         {QStringLiteral("Not set up"), QStringLiteral("No dictation language selected")}},
        {"no engine and no problem", std::nullopt, {}, {}, {}, {QStringLiteral("Not set up"), QStringLiteral("—")}},
    };
    // The locale name is set in every case, but only the system engine's title shows it. With no
    // engine the detail line is the plan's problem, or a dash when there is none either.
    for (const auto &c : cases) {
        Model::Inputs in;
        in.speechBackend = c.backend;
        in.speechProblem = c.problem;
        in.activeLocaleName = QStringLiteral("Swedish (Sweden)");
        in.parakeetSize = c.parakeet;
        in.kbWhisperSize = c.kbWhisper;
        EXPECT_EQ(Model::speechModelInfo(in), c.info) << c.name;
    }
}

TEST(AboutPaneModel, ParakeetIsListedBesideKBWhisperWhenItHearsTheRest)
{
    // Both sizes are filled in before the first check, which shows that Parakeet's files being on
    // disk do not list it. Only parakeetAlongside does that.
    Model::Inputs in;
    in.speechBackend = TranscriptionBackend::kbWhisper;
    in.kbWhisperSize = 1536;
    in.parakeetSize = 482'993'152;
    EXPECT_FALSE(Model::make(in).speechAlongside) << "Swedish alone: KB-Whisper only";
    in.parakeetAlongside = true;
    const Model m = Model::make(in);
    // The parentheses around Info keep the macro from splitting the braced value at its comma.
    EXPECT_EQ(m.speech, (Info{QStringLiteral("KB-Whisper small"), QStringLiteral("≈ 2 KB when loaded")}));
    EXPECT_EQ(m.speechAlongside, (Info{QStringLiteral("Parakeet v3 (NVIDIA)"), QStringLiteral("≈ 460.62 MB when loaded")}));
}

TEST(AboutPaneModel, TheCleanupModelFollowsTheLevelsAndTheBackEnd)
{
    // The first case gives a size as well, to show that inactive clean-up wins over a model on
    // disk. 2,405,181,685 / 1,073,741,824 gives the 2.24 GB of the third. The title also loses its
    // "(4-bit)" when the files are missing.
    const struct {
        const char *name;
        bool active;
        CleanupBackend backend;
        std::optional<std::int64_t> size;
        Info info;
    } cases[] = {
        {"no clean-up anywhere, whatever the back end", false, CleanupBackend::localModel, 2'405'181'685,
         {QStringLiteral("Off"), QStringLiteral("No cleanup model is used")}},
        {"the system model, which Linux lacks", true, CleanupBackend::systemModel, {},
         {QStringLiteral("System language model"), QStringLiteral("Not available on Linux — dictations paste without cleanup")}},
        {"local model on disk", true, CleanupBackend::localModel, 2'405'181'685,
         {QStringLiteral("Qwen3 4B (4-bit)"), QStringLiteral("≈ 2.24 GB when loaded")}},
        {"local model missing", true, CleanupBackend::localModel, {},
         {QStringLiteral("Qwen3 4B"), QStringLiteral("Not downloaded — dictations paste without cleanup")}},
    };
    for (const auto &c : cases) {
        Model::Inputs in;
        in.anyCleanupActive = c.active;
        in.cleanupBackend = c.backend;
        in.localModelSize = c.size;
        EXPECT_EQ(Model::cleanupModelInfo(in), c.info) << c.name;
    }
}

TEST(AboutPaneModel, VersionAndUpdates)
{
    // Untouched inputs stand for a build with neither version nor updates set up: the label falls
    // back to "dev" and the controls are off. The same inputs are then filled in, so the two
    // results differ only by those fields.
    Model::Inputs in;
    Model m = Model::make(in);
    EXPECT_EQ(m.versionLabel, QStringLiteral("Version dev (beta)"));
    EXPECT_FALSE(m.updateControlsEnabled);
    EXPECT_TRUE(m.updatesSubtitle.startsWith(QStringLiteral("Update checks are not available in Linux builds")));
    in.version = QStringLiteral("0.1.0");
    in.updatesConfigured = true;
    m = Model::make(in);
    EXPECT_EQ(m.versionLabel, QStringLiteral("Version 0.1.0 (beta)"));
    EXPECT_TRUE(m.updateControlsEnabled);
    EXPECT_TRUE(m.updatesSubtitle.startsWith(QStringLiteral("Apart from downloading the speech models you choose")));
}

// ---- The pane ----------------------------------------------------------------------------------

class AboutPaneTest : public ::testing::Test {
protected:
    // KB-Whisper's files with the sizes given, in the folder the service checks.
    void placeKBWhisper(std::initializer_list<std::pair<const char *, int>> files)
    {
        // The files hold filler, since only their names and sizes matter to these tests. Each
        // QFile closes at the end of its turn in the loop, so all bytes are on disk before the
        // refresh.
        QDir().mkpath(rig.kbWhisper->modelFolder());
        for (const auto &[name, size] : files) {
            QFile f(QDir(rig.kbWhisper->modelFolder()).filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(size, 'x'));
        }
        // The service does not notice new files by itself. Without this call it would keep its
        // earlier answer and the plan could not pick KB-Whisper.
        rig.kbWhisper->refresh();
    }
    void chooseSwedishOnly()
    {
        // The plan is refreshed by hand so that its result can be read on the next line of a test.
        // Call this after placing the model files, since the engine asserted afterwards depends on
        // both.
        rig.settings->dictationLanguages = {DictationLanguage::swedish};
        rig.plan->refresh();
    }

    // Googletest makes a new fixture for each test, so files, settings and counters do not carry
    // over.
    SettingsRig rig;
};

TEST_F(AboutPaneTest, TheModelFolderIsMeasuredAtEachRedrawAndAnEmptiedOneIsNotDownloaded)
{
    // The three sizes add up to 2048 bytes, which is the 2 KB expected below. The pane therefore
    // shows the whole folder's size and not just that of the weights.
    placeKBWhisper({{"config.json", 512}, {"model.safetensors", 1024}, {"tokenizer.json", 512}});
    chooseSwedishOnly();
    // Stops here if another engine was picked, since the texts below would then describe the wrong
    // model.
    ASSERT_EQ(rig.plan->plan.get().backend, TranscriptionBackend::kbWhisper);
    PaneServices services = rig.services();
    AboutPane pane(services);
    EXPECT_EQ(pane.model().speech, (Info{QStringLiteral("KB-Whisper small"), QStringLiteral("≈ 2 KB when loaded")}));

    // Emptied by hand: the service still says downloaded until it looks again.
    ASSERT_TRUE(QDir(rig.kbWhisper->modelFolder()).removeRecursively());
    // Clean-up has nothing to do with the speech files, so the new speech text can only come from
    // the redraw measuring the folder again. Level none with no app rules also gives the "Off"
    // checked at the end.
    rig.settings->cleanupLevel = CleanupLevel::none;  // any announcement redraws
    settle();
    // The stale flag is asserted on purpose: it proves that the pane's "Not downloaded" comes from
    // the disk and not from the service.
    EXPECT_TRUE(rig.kbWhisper->isDownloaded.get());
    EXPECT_EQ(pane.model().speech.detail, QStringLiteral("Not downloaded"));
    EXPECT_EQ(pane.model().cleanup, (Info{QStringLiteral("Off"), QStringLiteral("No cleanup model is used")}));
}

TEST_F(AboutPaneTest, LinuxBuildsShowTheUpdateControlsInertAndCheckNothing)
{
    rig.bundleVersion = QStringLiteral("0.1.0");
    PaneServices services = rig.services();
    AboutPane pane(services);
    EXPECT_TRUE(shownTexts(pane).contains(QStringLiteral("Version 0.1.0 (beta)")));
    EXPECT_FALSE(pane.updateChecksSwitch()->isEnabled());
    EXPECT_FALSE(pane.checkButton()->isEnabled());
    EXPECT_TRUE(pane.updateControlsDimmed());
    // Called directly because a click on a disabled button does nothing and would prove nothing.
    // Running the clock until idle gives a queued check the chance to be counted before the zero
    // is read.
    pane.checkForUpdates();
    rig.clock.runUntilIdle();
    EXPECT_EQ(rig.updateChecks, 0);
    EXPECT_FALSE(rig.updates->hasUpdater());
}

TEST_F(AboutPaneTest, ABuildWithASigningKeyChecksOnAskingAndTheSwitchWritesItsSetting)
{
    // Any key that is not empty will do here, as no signature is verified. It is set before the
    // services are made.
    rig.updateSigningKey = QStringLiteral("a-key");
    PaneServices services = rig.services();
    AboutPane pane(services);
    EXPECT_FALSE(pane.updateControlsDimmed());
    // A disabled button would swallow the click, so the count below would fail for a less obvious
    // reason.
    ASSERT_TRUE(pane.checkButton()->isEnabled());
    pane.checkButton()->click();
    EXPECT_EQ(rig.updateChecks, 1);
    pane.updateChecksSwitch()->click();
    // One click stores true, so the switch starts out off.
    EXPECT_EQ(rig.defaults.boolean(QStringLiteral("updateChecksEnabled")), true);
}

// Sidebar width taken from the window's 920: the pane's own page is 696 wide.
constexpr int kPaneWidth = 920 - 224;

TEST_F(AboutPaneTest, GoldenImages)
{
    {
        // The inner scope destroys the first pane and its services before the second picture is
        // set up.
        PaneServices services = rig.services();
        AboutPane pane(services);
        WindowLook::apply(&pane);
        EXPECT_TRUE(matchesGolden(grabWidget(pane, QSize(kPaneWidth, 640)), QStringLiteral("settings/golden/about-not-set-up")));
    }
    // A second rig keeps the first picture's state out of this one. Its three files total 900,000
    // bytes, about 879 KB, so the size drawn is fixed.
    SettingsRig local;
    local.bundleVersion = QStringLiteral("0.1.0");
    QDir().mkpath(local.kbWhisper->modelFolder());
    for (const char *name : {"config.json", "model.safetensors", "tokenizer.json"}) {
        QFile f(QDir(local.kbWhisper->modelFolder()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(300'000, 'x'));
    }
    local.kbWhisper->refresh();
    local.settings->dictationLanguages = {DictationLanguage::swedish};
    local.plan->refresh();
    PaneServices services = local.services();
    AboutPane pane(services);
    WindowLook::apply(&pane);
    EXPECT_TRUE(matchesGolden(grabWidget(pane, QSize(kPaneWidth, 640)), QStringLiteral("settings/golden/about-models")));
}

}  // namespace
}  // namespace sorvin::test
