/*
 * Drives the cleanup settings pane as a user would, by clicks, menu choices and mouse events, then
 * checks the stored settings, the widgets and rendered images. A fixture holds a rig of scripted
 * services and one window, and each test prepares the rig, builds the pane with makePane and acts
 * on it. Most setting writes can be checked straight after the action, but the widgets catch up
 * only once settle has run the rig's clock and Qt's queued events. Work that ends on a worker
 * thread is awaited with waitFor instead. The last group of tests compares the whole page with
 * stored golden images at one fixed size.
 */
#include "settings/AppChooser.h"
#include "settings/AppRuleAddSection.h"
#include "settings/AppRulesTab.h"
#include "settings/BackendOptionRow.h"
#include "settings/BudgetSlider.h"
#include "settings/CaptionText.h"
#include "settings/ChoiceCard.h"
#include "settings/CleanupLevelTab.h"
#include "settings/CleanupModelTab.h"
#include "settings/CleanupPane.h"
#include "settings/DownloadButton.h"
#include "settings/LocalModelCard.h"
#include "settings/OutputLanguageMenu.h"
#include "settings/OverridePickers.h"
#include "settings/PaneTabBar.h"
#include "settings/ProgressTrack.h"
#include "settings/PaneTestHelpers.h"
#include "settings/PaneWindow.h"
#include "settings/SettingsRig.h"
#include "settings/TranslationBadge.h"
#include "shell/WindowLook.h"
#include "support/GoldenImage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;
using Tab = CleanupPane::CleanupTab;
using Level = CleanupLevel;
using Kind = LocalModelStatus::Kind;

namespace {

// Each grab uses this size, both to lay the page out and to compare it, so changing it changes the
// image that every golden test produces.
const QSize kPage(695, 760);

using Window = PaneWindow<CleanupPane>;

// Makes a plain square of one colour to stand in for an app icon, so golden images do not depend
// on the icons installed on the machine.
QImage tile(QColor color)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    // A QImage built from a size and a format has uninitialised pixels, so without this fill the
    // icon would hold random memory.
    image.fill(color);
    return image;
}

// The members are in dependency order: services comes from rig, and window is built from services.
// Tests change rig.settings, rig.localModel or rig.apps before makePane to set the starting state,
// or after it to check that an open pane follows the change.
struct CleanupPaneTest : ::testing::Test {
    SettingsRig rig;
    PaneServices services = rig.services();
    std::unique_ptr<Window> window;

    CleanupPaneTest()
    {
        rig.apps.apps = {{QStringLiteral("org.gnome.Evolution"), QStringLiteral("Evolution"), {}, {}, {}},
                         {QStringLiteral("org.gnome.Terminal"), QStringLiteral("Terminal"), {}, {}, {}}};
        // Only Evolution gets an icon; Terminal is known by name alone, so the rows cover an app
        // with an icon and one without.
        rig.apps.icons[QStringLiteral("org.gnome.Evolution")] = tile(QColor(0x3b, 0x7d, 0xd8));
        AppIcons::resetForTesting();
        // The lookup is set through a static function and captures this fixture, so it must be
        // taken away again before the fixture is gone.
        AppIcons::setLookup([this](const QString &id) { return rig.apps.icon(id); });
    }
    ~CleanupPaneTest() override
    {
        // The window goes first, while the icon lookup and the rig's services that its widgets may
        // use are still there. Only then is the lookup that points at this fixture cleared.
        window.reset();
        AppIcons::setLookup({});
        AppIcons::resetForTesting();
    }

    // Builds a new window, shows the wanted tab if one is given, and returns the pane ready for
    // checks. The window owns the pane, so a second call in the same test destroys the first pane
    // and leaves earlier pointers to it dangling.
    CleanupPane *makePane(std::optional<Tab> tab = std::nullopt)
    {
        // Runs whatever the test's own setup has queued, so the pane is built from a settled
        // state.
        settle();
        window = std::make_unique<Window>(services);
        if (tab)
            window->pane->showTab(*tab);
        // The image is thrown away: this grab is here to lay the page out at its test size, which
        // checks on heights and pointer positions need. The settle after it handles what the
        // layout and first paint queued.
        grabWidget(*window, kPage);
        settle();
        return window->pane;
    }
    // Brings the widgets up to date with the settings and services without waiting in real time.
    // Call it after a change and before reading a widget that shows the change.
    void settle()
    {
        // One pass may queue more work for the next, as when a clock task posts an event whose
        // handler schedules another task. Three passes cover short chains of that kind; longer or
        // threaded work needs waitFor.
        for (int i = 0; i < 3; ++i) {
            rig.clock.runUntilIdle();
            QCoreApplication::sendPostedEvents();
            // Deferred deletes are asked for by type because a plain sendPostedEvents can leave
            // them queued when no event loop is running. Without this, widgets dropped with
            // deleteLater could live on after a rebuild.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Model work (the warm-up after a download) runs on a worker in real time.
    bool waitFor(const std::function<bool()> &done)
    {
        // Settles before every check, so the condition sees widgets that already reflect what the
        // worker has delivered. The result is false if the condition was not met, which is why
        // callers wrap it in ASSERT_TRUE before they go on.
        return spinUntil([&] {
            settle();
            return done();
        });
    }
    // Finds a menu entry by its exact text, including any ellipsis, and gives null when there is
    // none. Callers trigger the result directly, so their text must match the menu's wording.
    static QAction *item(QMenu *menu, const QString &text)
    {
        for (QAction *a : menu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    // Looks the card up afresh on each call, so a test can switch tabs or let the card redraw
    // without holding an old pointer.
    LocalModelCard *modelCard() const { return window->pane->modelTab()->localModelCard(); }
};

}  // namespace

// Guards against controls that write a setting back while they are being filled in, which would
// turn a default into a stored choice just by looking at the pane.
TEST_F(CleanupPaneTest, OpeningThePaneAndEachTabWritesNoSettingAndEveryNewPaneStartsOnLevel)
{
    rig.settings->toneOverrides = {{QStringLiteral("org.gnome.Terminal"), ToneCategory::terminal}};
    // Counted after the tone rule is stored, so that only writes caused by building and showing
    // the pane can change the number.
    const int writes = rig.defaults.writeCount();
    CleanupPane *pane = makePane();
    EXPECT_EQ(pane->tab(), Tab::level);
    ASSERT_NE(pane->levelTab(), nullptr);
    // Level comes last although the pane opens on it, so returning to a tab already shown is
    // covered too.
    for (Tab tab : {Tab::model, Tab::tones, Tab::level}) {
        pane->showTab(tab);
        grabWidget(*window, kPage);
        settle();
    }
    EXPECT_EQ(rig.defaults.writeCount(), writes);

    pane->showTab(Tab::model);
    // This call replaces the window, so the pane variable above must not be used after it.
    EXPECT_EQ(makePane()->tab(), Tab::level) << "a pane made anew forgets the tab";
}

TEST_F(CleanupPaneTest, TheLevelTabEditsTheLevelBudgetAndPausesAndDimsTheBudgetWithNothingToClean)
{
    // With the global level at none and no per-app level, no dictation would be cleaned, which is
    // the one state in which the budget is switched off.
    rig.settings->cleanupLevel = Level::none;
    CleanupLevelTab *tab = makePane()->levelTab();
    EXPECT_TRUE(tab->levelCard(Level::none)->isSelected());
    for (Level level : {Level::low, Level::medium})
        EXPECT_EQ(tab->levelCard(level)->height(), tab->levelCard(Level::none)->height()) << "the cards are one height";
    EXPECT_FALSE(tab->budgetBlock()->isEnabled());
    EXPECT_DOUBLE_EQ(tab->budgetOpacity(), 0.5);
    EXPECT_TRUE(tab->systemModelNotice()->parentWidget()->isHidden()) << "the local model is chosen";
    // Changes the backend under an open pane and back again, to show that the notice follows the
    // setting rather than being decided once when the tab is built.
    rig.settings->cleanupBackend = CleanupBackend::systemModel;
    settle();
    EXPECT_FALSE(tab->systemModelNotice()->parentWidget()->isHidden()) << "Linux's reason for the model chosen";
    EXPECT_TRUE(tab->systemModelNotice()->text().startsWith(QStringLiteral("Linux has no system language model.")));
    rig.settings->cleanupBackend = CleanupBackend::localModel;
    settle();
    EXPECT_TRUE(tab->systemModelNotice()->parentWidget()->isHidden());

    // A per-app level turns the budget on as much as the global one.
    rig.settings->cleanupLevelOverrides = {{QStringLiteral("org.a"), Level::low}};
    settle();
    EXPECT_TRUE(tab->budgetBlock()->isEnabled());
    EXPECT_DOUBLE_EQ(tab->budgetOpacity(), 1.0);

    // The click is stored at once, while the cards show the new selection only after the settle
    // below.
    click(tab->levelCard(Level::medium));
    EXPECT_EQ(rig.settings->cleanupLevel.get(), Level::medium);
    settle();
    EXPECT_TRUE(tab->levelCard(Level::medium)->isSelected());
    EXPECT_FALSE(tab->levelCard(Level::none)->isSelected());

    // Every step of a drag is stored; header and caption write the same number.
    for (const auto &[index, seconds] : std::vector<std::pair<int, double>>{{1, 3.5}, {9, 7.5}, {14, 10.0}}) {
        // The slider counts half-second steps from 3 seconds, so index 1 gives 3 + 0.5 = 3.5,
        // index 9 gives 7.5 and index 14 gives 10.0. The check follows without a settle, so each
        // step has to be written synchronously.
        tab->budgetSlider()->setValue(index);
        EXPECT_DOUBLE_EQ(rig.settings->cleanupBudget.get(), seconds);
    }
    settle();
    EXPECT_EQ(tab->budgetValue()->text(), QStringLiteral("10.0 s"));
    EXPECT_TRUE(tab->budgetCaption()->text().contains(QStringLiteral(" longer than 10.0 s, the raw transcript")));
    // Only the speech plan changes here, not a cleanup setting, so the caption has to watch the
    // plan as well as the budget.
    SpeechPlan onPocketsphinx;
    onPocketsphinx.backend = TranscriptionBackend::systemEngine;
    rig.plan->plan = onPocketsphinx;
    settle();
    EXPECT_TRUE(tab->budgetCaption()->text().contains(QStringLiteral("as Pocketsphinx wrote it, without punctuation")))
        << "the caption follows the engine in use";

    tab->pausesSwitch()->click();
    EXPECT_FALSE(rig.settings->structureFromPauses.get());
}

// Sends real mouse events, since setValue would pass even if the slider turned pointer positions
// into the wrong steps.
TEST_F(CleanupPaneTest, TheSliderFollowsThePointer)
{
    CleanupLevelTab *tab = makePane()->levelTab();
    // knobCentre belongs to BudgetSlider, and taking positions from it keeps the test right when
    // the slider's width or margins change.
    auto *slider = static_cast<BudgetSlider *>(tab->budgetSlider());
    const QPointF end(slider->knobCentre(14), slider->height() / 2.0);
    const QPointF start(slider->knobCentre(2), slider->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, start, slider->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Qt reports no button for a move itself and lists the held ones separately, so the left
    // button appears only in the second button argument. That is what makes this a drag and not a
    // hover.
    QMouseEvent move(QEvent::MouseMove, end, slider->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, end, slider->mapToGlobal(end), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &press);
    // The press alone already jumps to index 2, which is 3 + 2 × 0.5 = 4.0 seconds; the drag then
    // ends on index 14, which is 10.0.
    EXPECT_DOUBLE_EQ(rig.settings->cleanupBudget.get(), 4.0);
    QApplication::sendEvent(slider, &move);
    QApplication::sendEvent(slider, &release);
    EXPECT_DOUBLE_EQ(rig.settings->cleanupBudget.get(), 10.0);
}

// Takes one card through a failed download, a successful one, removal and a cancelled download, in
// that order. Each stage starts from the state the one before it left.
TEST_F(CleanupPaneTest, TheModelTabDownloadsThroughTheServiceShowsProgressFailureAndRemoval)
{
    // A held download stays in progress until release is called with its number, counted from 0 in
    // order of starting. This gives the test time to inspect the card midway.
    rig.localModel.holdDownloads = true;
    rig.localModel.downloadProgressSteps = {DownloadProgress(0.4, 2'000'000'000)};
    rig.localModel.downloadError = QStringLiteral("The host was not found.");
    CleanupPane *pane = makePane(Tab::model);
    CleanupModelTab *tab = pane->modelTab();
    EXPECT_FALSE(tab->option(CleanupBackend::systemModel)->option().isAvailable);
    click(tab->option(CleanupBackend::systemModel));
    EXPECT_EQ(rig.settings->cleanupBackend.get(), CleanupBackend::localModel) << "nothing runs it here";

    // A failed download: the error in red under the download row.
    ASSERT_NE(modelCard()->downloadButton(), nullptr);
    modelCard()->downloadButton()->click();
    modelCard()->downloadButton()->click();  // before the card redraws: the service ignores it
    settle();
    EXPECT_EQ(rig.localModel.downloadCount, 1);
    EXPECT_EQ(modelCard()->status().kind, Kind::downloading);
    ASSERT_NE(modelCard()->progressBar(), nullptr);
    // The scripted step reports 0.4 of 2,000,000,000 bytes, so the bar stands at 0.4 and the text
    // below it gives 0.8 of 2.0 GB.
    EXPECT_DOUBLE_EQ(modelCard()->progressBar()->fraction(), 0.4);
    ASSERT_NE(modelCard()->amountText(), nullptr);
    EXPECT_EQ(modelCard()->amountText()->text(), QStringLiteral("0.8 of 2.0 GB · 40%")) << "as the first run writes it";
    EXPECT_EQ(modelCard()->downloadButton(), nullptr) << "no way to start a second one";
    rig.localModel.release(0);
    ASSERT_TRUE(waitFor([&] { return modelCard()->status().kind == Kind::notDownloaded; }));
    ASSERT_NE(modelCard()->errorText(), nullptr);
    EXPECT_EQ(modelCard()->errorText()->text(), QStringLiteral("Could not download the Qwen3 4B model: The host was not found."));

    // A new start clears it at once; success shows the installed row.
    rig.localModel.downloadError.reset();
    modelCard()->downloadButton()->click();
    settle();
    // The second download is still held here, so the old error has gone because of the new start
    // and not because of a success.
    EXPECT_EQ(modelCard()->errorText(), nullptr);
    pane->showTab(Tab::level);  // the state lives in the service, not in the tab
    pane->showTab(Tab::model);
    settle();
    EXPECT_EQ(pane->modelTab()->localModelCard()->status().kind, Kind::downloading);
    // The failed attempt was number 0, so this one is number 1; the ignored second click did not
    // use up a number.
    rig.localModel.release(1);
    ASSERT_TRUE(waitFor([&] { return modelCard()->status().kind == Kind::installed; }));
    ASSERT_NE(modelCard()->removeButton(), nullptr);
    EXPECT_EQ(modelCard()->status().title, QStringLiteral("Model installed"));

    modelCard()->removeButton()->click();
    // Checked before the settle, so removal has to take effect within the click; only the card's
    // redraw may come later.
    EXPECT_FALSE(rig.localModelCleanup->isDownloaded.get());
    settle();
    EXPECT_NE(modelCard()->downloadButton(), nullptr);
    EXPECT_EQ(rig.settings->cleanupBackend.get(), CleanupBackend::localModel) << "the choice stays";

    // Cancel stops a running download; the card goes back to Download, with no error.
    rig.localModel.holdDownloads = true;
    modelCard()->downloadButton()->click();
    settle();
    ASSERT_NE(modelCard()->cancelButton(), nullptr);
    modelCard()->cancelButton()->click();
    // No release is called for this download: cancelling must end it even while it is held.
    ASSERT_TRUE(waitFor([&] { return modelCard()->status().kind == Kind::notDownloaded; }));
    EXPECT_EQ(modelCard()->errorText(), nullptr);
    EXPECT_FALSE(rig.localModelCleanup->isDownloaded.get());
}

// Follows the rows from three separate per-app maps for tone, level and output language. An app is
// listed while at least one of them has an entry for it.
TEST_F(CleanupPaneTest, RulesAreEditedInPlaceWithTheBadgeAndNoticeAndRemovedWithOneClick)
{
    const QString mail = QStringLiteral("org.gnome.Evolution"), term = QStringLiteral("org.gnome.Terminal");
    rig.settings->dictationLanguages = {DictationLanguage::swedish, DictationLanguage::english};
    rig.settings->cleanupLevelOverrides = {{term, Level::medium}};
    rig.settings->outputLanguageOverrides = {{mail, OutputLanguage::english}, {QStringLiteral("org.unknown"), OutputLanguage::english}};
    AppRulesTab *tab = makePane(Tab::tones)->rulesTab();
    // One level entry and two output language entries name three different apps, so there are
    // three rows.
    ASSERT_EQ(tab->rows().size(), 3u);
    AppRuleRow *row = tab->row(term);
    EXPECT_EQ(row->nameLabel()->text(), QStringLiteral("Terminal"));
    EXPECT_EQ(row->tonePicker()->tone(), ToneCategory::terminal) << "the table's tone until one is chosen";
    EXPECT_EQ(row->levelPicker()->level(), Level::medium);
    EXPECT_EQ(row->badge(), nullptr);
    // An id that the app list does not know is shown as it is, so a rule for an app that is not
    // installed can still be seen and removed.
    EXPECT_EQ(tab->row(QStringLiteral("org.unknown"))->nameLabel()->text(), QStringLiteral("org.unknown"));

    // English output with nothing to translate it: a faint badge and the amber note.
    AppRuleRow *english = tab->row(mail);
    ASSERT_NE(english->badge(), nullptr);
    EXPECT_TRUE(english->badge()->isDimmed());
    EXPECT_EQ(english->badge()->from(), DictationLanguage::swedish);
    ASSERT_NE(english->translationNotice(), nullptr);
    // Writing the files is not enough: the service notices them only when refreshIsDownloaded is
    // called. After that there is a model to translate with, so the badge turns solid and the note
    // goes.
    ScriptedLocalModelRuntime::writeFiles(rig.localModelCleanup->modelDirectory(),
                                          rig.localModel.downloadedFiles);
    rig.localModelCleanup->refreshIsDownloaded();
    settle();
    // The row is looked up again because settling may have rebuilt the list and left the old
    // pointer stale.
    english = tab->row(mail);
    EXPECT_FALSE(english->badge()->isDimmed());
    EXPECT_EQ(english->badge()->toolTip(), QStringLiteral("Dictations into this app are translated and paste in English."));
    EXPECT_EQ(english->translationNotice(), nullptr);

    // Each menu writes its own map; the trash button empties all three.
    choose(tab->row(term)->tonePicker(), 6);  // Other, the table's tone notwithstanding
    EXPECT_EQ(rig.settings->toneOverrides.get().at(term), ToneCategory::other);
    settle();
    choose(tab->row(term)->levelPicker(), 0);  // Default (…)
    // Choosing Default erases the entry and does not store the current global level, so the app
    // keeps following later changes to that level.
    EXPECT_FALSE(rig.settings->cleanupLevelOverrides.get().contains(term));
    settle();
    ASSERT_NE(tab->row(term), nullptr) << "its tone entry keeps it listed";
    OutputLanguageMenu *output = tab->row(term)->outputLanguageMenu();
    output->click();
    ASSERT_NE(output->menu(), nullptr);
    item(output->menu(), QStringLiteral("English"))->trigger();
    EXPECT_EQ(rig.settings->outputLanguageOverrides.get().at(term), OutputLanguage::english);
    settle();
    EXPECT_EQ(tab->row(term)->levelPicker()->itemText(0), QStringLiteral("Default (Low)"));
    // The row has no level of its own now, so its Default entry has to be reworded when the global
    // level changes.
    rig.settings->cleanupLevel = Level::medium;
    settle();
    EXPECT_EQ(tab->row(term)->levelPicker()->itemText(0), QStringLiteral("Default (Medium)"));

    tab->row(term)->removeButton()->click();
    // All three maps are read straight after the click. A single entry left behind would keep the
    // app in the list.
    for (const auto &keys : {rig.settings->toneOverrides.get().contains(term), rig.settings->cleanupLevelOverrides.get().contains(term),
                             rig.settings->outputLanguageOverrides.get().contains(term)})
        EXPECT_FALSE(keys);
    settle();
    EXPECT_EQ(tab->row(term), nullptr);
    // Evolution and org.unknown remain, which shows that removing one rule leaves the other apps'
    // entries alone.
    EXPECT_EQ(tab->rows().size(), 2u);
}

TEST_F(CleanupPaneTest, AddingARuleFromTheRunningAppsOrATypedIdReplacesTheAppsEntries)
{
    // Four processes should give two choices: org.zeta runs twice under different process ids and
    // is offered once, and Sorvin itself is left out. The offered names are also in a different
    // order from the list here.
    rig.apps.running = {{1, QStringLiteral("org.zeta"), QStringLiteral("zeta")},
                        {2, QStringLiteral("se.quentor.sorvin"), QStringLiteral("Sorvin")},
                        {3, QStringLiteral("org.gnome.Evolution"), QStringLiteral("Evolution")},
                        {4, QStringLiteral("org.zeta"), QStringLiteral("zeta")}};
    const QString mail = QStringLiteral("org.gnome.Evolution");
    rig.settings->toneOverrides = {{mail, ToneCategory::document}};
    rig.settings->cleanupLevelOverrides = {{mail, Level::medium}};
    CleanupPane *pane = makePane(Tab::tones);
    // Taken after the pane is built, so it can show that choosing an app and a tone changes only
    // the draft until Add is clicked.
    const int writes = rig.defaults.writeCount();
    AppRuleAddSection *add = pane->rulesTab()->addSection();
    EXPECT_FALSE(add->addButton()->isEnabled());
    EXPECT_TRUE(add->idField()->parentWidget()->isHidden());

    QMenu *menu = add->chooser()->openMenu();
    QStringList offered;
    for (QAction *a : menu->actions())
        offered << (a->isSeparator() ? QStringLiteral("—") : a->text());
    EXPECT_EQ(offered, (QStringList{"Evolution", "zeta", "—", "Enter app id manually…"})) << "once each, never Sorvin";
    item(menu, QStringLiteral("Evolution"))->trigger();
    EXPECT_EQ(add->chooser()->label()->text(), QStringLiteral("Evolution"));
    EXPECT_NE(add->chooser()->iconTile(), nullptr);
    EXPECT_TRUE(add->addButton()->isEnabled());
    choose(add->tonePicker(), 0);  // Email
    EXPECT_EQ(rig.defaults.writeCount(), writes) << "nothing is written before Add";
    // Add replaces the app's whole rule: the tone goes from document to email, and the old medium
    // level is dropped because the level picker was left on Default.
    add->addButton()->click();
    EXPECT_EQ(rig.settings->toneOverrides.get().at(mail), ToneCategory::email);
    EXPECT_FALSE(rig.settings->cleanupLevelOverrides.get().contains(mail)) << "Default removes its level";
    EXPECT_EQ(add->chooser()->label()->text(), QStringLiteral("Choose an open app…"));
    EXPECT_EQ(add->tonePicker()->tone(), ToneCategory::email) << "the tone just used stays";

    // A typed id loses its surrounding blanks; a blank one cannot be added.
    item(add->chooser()->openMenu(), QStringLiteral("Enter app id manually…"))->trigger();
    EXPECT_FALSE(add->idField()->parentWidget()->isHidden());
    // QLineEdit sends textEdited only for typing, not for setText, so the test emits it by hand to
    // reach the section's handler.
    emit add->idField()->textEdited(QStringLiteral(" \t "));
    EXPECT_FALSE(add->addButton()->isEnabled());
    add->idField()->setText(QStringLiteral("  org.example.Notes\t"));
    emit add->idField()->textEdited(add->idField()->text());
    choose(add->levelPicker(), 3);  // Low
    add->addButton()->click();
    // The key has no blanks around it, although the field held two spaces before the id and a tab
    // after it.
    EXPECT_EQ(rig.settings->cleanupLevelOverrides.get().at(QStringLiteral("org.example.Notes")), Level::low);
    settle();
    EXPECT_NE(pane->rulesTab()->row(QStringLiteral("org.example.Notes")), nullptr) << "listed at once";
    EXPECT_TRUE(add->idField()->parentWidget()->isHidden());
    // After Add the field is hidden and emptied and the level returns to Default, so the next rule
    // does not inherit them. The tone is the one choice that is kept.
    EXPECT_EQ(add->idField()->text(), QString());
    EXPECT_EQ(add->levelPicker()->level(), std::nullopt);

    pane->showTab(Tab::level);
    pane->showTab(Tab::tones);
    // Read from the pane and not from the tab, because the draft is kept there while the tabs
    // change.
    EXPECT_EQ(pane->draft().tone, ToneCategory::email) << "the draft outlives a tab switch";
}

// ---- Golden images ------------------------------------------------------------------------------

TEST_F(CleanupPaneTest, GoldenLevelTab)
{
    makePane();
    EXPECT_TRUE(matchesGolden(grabWidget(*window, kPage), QStringLiteral("settings/golden/cleanup-level")));
}

TEST_F(CleanupPaneTest, GoldenModelTabNotDownloadedAfterAFailure)
{
    rig.localModel.downloadError = QStringLiteral("The host was not found.");
    makePane(Tab::model);
    modelCard()->downloadButton()->click();
    // The download is not held, so it fails by itself; waiting for the error text makes sure the
    // image is taken after the failure has reached the card.
    ASSERT_TRUE(waitFor([&] { return modelCard()->errorText() != nullptr; }));
    EXPECT_TRUE(matchesGolden(grabWidget(*window, kPage), QStringLiteral("settings/golden/cleanup-model-failed")));
}

// A model on disk that does not load: one damaged row with its reason (no long folder path) and
// Download again, no "Model installed" above a red error.
TEST_F(CleanupPaneTest, GoldenModelTabDamaged)
{
    LocalModelCleanupService &service = *rig.localModelCleanup;
    ScriptedLocalModelRuntime::writeFiles(service.modelDirectory(), {"config.json", "tokenizer.json", "model.safetensors"});
    service.refreshIsDownloaded();
    // The error starts with the full model folder, as a real file error might, so the check on the
    // subtitle below can prove that the path is cut out.
    rig.localModel.loadError = service.modelDirectory() +
                                 QStringLiteral("/model.safetensors: the file ended early: it changed while it was read.");
    makePane(Tab::model);
    // The load starts after the pane is built, so the card has to change to damaged while it is on
    // screen. The returned handle is kept until the test ends.
    auto loading = service.load();
    ASSERT_TRUE(waitFor([&] { return modelCard()->status().kind == LocalModelStatus::Kind::damaged; }));
    ASSERT_NE(modelCard()->downloadButton(), nullptr);
    EXPECT_EQ(modelCard()->downloadButton()->text(), QStringLiteral("Download again"));
    EXPECT_EQ(modelCard()->removeButton(), nullptr);
    EXPECT_EQ(modelCard()->errorText(), nullptr);
    EXPECT_FALSE(modelCard()->status().subtitle.contains(service.modelDirectory()));
    EXPECT_TRUE(matchesGolden(grabWidget(*window, kPage), QStringLiteral("settings/golden/cleanup-model-damaged")));
}

// Installed and not loaded yet: the row names the memory a load will take, its weight files' size.
TEST_F(CleanupPaneTest, GoldenModelTabInstalled)
{
    LocalModelCleanupService &service = *rig.localModelCleanup;
    ScriptedLocalModelRuntime::writeFiles(service.modelDirectory(), {"config.json", "tokenizer.json", "model.safetensors"});
    // Stretches the file to 2,262,000,000 bytes without writing them, so the row reports a
    // realistic size, 2.262 GB rounded to 2.3. It comes before the refresh and the pane, which
    // must both see the final size.
    ASSERT_TRUE(QFile(QDir(service.modelDirectory()).filePath("model.safetensors")).resize(2'262'000'000));  // sparse
    service.refreshIsDownloaded();
    makePane(Tab::model);
    ASSERT_EQ(modelCard()->status().kind, Kind::installed);
    EXPECT_TRUE(modelCard()->status().subtitle.endsWith(QStringLiteral(" Uses 2.3 GB of memory while loaded.")));
    EXPECT_TRUE(matchesGolden(grabWidget(*window, kPage), QStringLiteral("settings/golden/cleanup-model-installed")));
}

TEST_F(CleanupPaneTest, GoldenModelTabDownloading)
{
    rig.localModel.holdDownloads = true;
    // Stops at 0.4 of 2.26 GB, about 0.9 GB, and holds there so that the image always shows the
    // same progress.
    rig.localModel.downloadProgressSteps = {DownloadProgress(0.4, 2'260'000'000)};
    makePane(Tab::model);
    modelCard()->downloadButton()->click();
    settle();
    EXPECT_TRUE(matchesGolden(grabWidget(*window, kPage), QStringLiteral("settings/golden/cleanup-model-downloading")));
    // The image is already taken. This lets the held download finish, and waits until its progress
    // is cleared, so that nothing is still running when the fixture is torn down.
    rig.localModel.release(0);
    waitFor([&] { return !rig.localModelCleanup->downloadProgress.get(); });
}

TEST_F(CleanupPaneTest, GoldenPerAppTabWithRules)
{
    rig.settings->dictationLanguages = {DictationLanguage::swedish, DictationLanguage::english};
    // Terminal has both a tone and a level but gets one row, and Evolution gets the second. No
    // model is on disk, so Evolution's English output also shows the faint badge and its note.
    rig.settings->toneOverrides = {{QStringLiteral("org.gnome.Terminal"), ToneCategory::terminal}};
    rig.settings->cleanupLevelOverrides = {{QStringLiteral("org.gnome.Terminal"), Level::none}};
    rig.settings->outputLanguageOverrides = {{QStringLiteral("org.gnome.Evolution"), OutputLanguage::english}};
    makePane(Tab::tones);
    EXPECT_TRUE(matchesGolden(grabWidget(*window, kPage), QStringLiteral("settings/golden/cleanup-per-app")));
}

// Fills in every part of the add section without clicking Add, so the image shows a complete draft
// that has not been stored.
TEST_F(CleanupPaneTest, GoldenARuleBeingAdded)
{
    rig.apps.running = {{3, QStringLiteral("org.gnome.Evolution"), QStringLiteral("Evolution")}};
    CleanupPane *pane = makePane(Tab::tones);
    AppRuleAddSection *add = pane->rulesTab()->addSection();
    item(add->chooser()->openMenu(), QStringLiteral("Evolution"))->trigger();
    choose(add->tonePicker(), 0);
    choose(add->levelPicker(), 4);
    add->outputLanguageMenu()->click();
    item(add->outputLanguageMenu()->menu(), QStringLiteral("English"))->trigger();
    // Triggering an action from code does not close its menu as a user's click would, so the menu
    // is hidden by hand before the image is taken.
    add->outputLanguageMenu()->menu()->hide();
    settle();
    EXPECT_TRUE(matchesGolden(grabWidget(*window, kPage), QStringLiteral("settings/golden/cleanup-adding-rule")));
}
