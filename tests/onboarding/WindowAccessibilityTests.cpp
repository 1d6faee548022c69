// What a screen reader gets from both windows and the pill, walked as the AT-SPI bridge walks
// them (the tree Qt hands it): each state of a page, pane and the pill over one table, then the
// states that only some show (the selected sidebar row, the slider in seconds, a page that
// comes), and where the keyboard focus goes after each action.

#include "cleanup/LocalModelCleanupService.h"
#include "onboarding/CleanupModelPage.h"
#include "onboarding/LanguagesPage.h"
#include "onboarding/NavigationBar.h"
#include "onboarding/OnboardingPieces.h"
#include "onboarding/OnboardingRig.h"
#include "onboarding/WelcomePage.h"
#include "settings/CleanupLevelTab.h"
#include "settings/CleanupModelTab.h"
#include "settings/CleanupPane.h"
#include "settings/DownloadButton.h"
#include "settings/GeneralPane.h"
#include "settings/HistoryPane.h"
#include "settings/HistoryRecordRow.h"
#include "settings/LanguageCard.h"
#include "settings/LanguagesPane.h"
#include "settings/LocalModelCard.h"
#include "settings/PaneTestHelpers.h"
#include "settings/SettingsSidebar.h"
#include "settings/SettingsView.h"
#include "settings/SidebarItem.h"
#include "settings/SpeechRoutingCard.h"
#include "settings/SymbolButton.h"
#include "shell/FlowPillView.h"
#include "shell/StatusBadge.h"
#include "shell/Styles.h"
#include "shell/WrappedText.h"
#include "support/GoldenImage.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <functional>

using namespace sorvin;
using namespace sorvin::test;
using S = OnboardingStep;

namespace {

// Two tests go through this table from top to bottom in one window, so each entry should be one
// step on from the last. The text is only the label a failure prints.
const std::pair<S, const char *> kSteps[] = {
    {S::welcome, "welcome"},         {S::microphone, "microphone"},     {S::accessibility, "accessibility"},
    {S::dictationKey, "dictation key"}, {S::languages, "languages"},    {S::tryDictation, "try it"},
    {S::cleanup, "clean-up level"},  {S::cleanupModel, "clean-up model"}, {S::allSet, "all set"},
};

// Qt keeps the interface it returns in its own cache, so callers must not delete it. They use the
// pointer unchecked, so pass only live objects.
QAccessibleInterface *accessible(QObject *object) { return QAccessible::queryAccessibleInterface(object); }

// Depth first, a parent before its children. The starting node itself is not visited, so a caller
// that wants it checked does that separately, as expectReadable does.
void walk(QAccessibleInterface *node, const std::function<void(QAccessibleInterface *)> &visit)
{
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface *child = node->child(i);
        // An invisible child is dropped with its whole subtree, so what a hidden page still holds
        // in the tree is not judged. child(i) may give null, hence the first test.
        if (!child || child->state().invisible)
            continue;
        visit(child);
        walk(child, visit);
    }
}

// What every state must give a reader: a drawn status says its words, a bar has a name and a
// value, a button's name carries the label it shows, and no drawn text is nameless.
void expectReadable(QObject *root, const std::string &where)
{
    int seen = 0;
    // Runs once for each node. A node need not stand for a widget: then `widget` is null, both
    // casts below give null, and only the checks by role apply.
    const auto check = [&](QAccessibleInterface *node) {
        ++seen;
        const QString name = node->text(QAccessible::Name);
        auto *widget = qobject_cast<QWidget *>(node->object());
        const std::string what = where + ": " + std::to_string(int(node->role())) + " \"" + name.toStdString() + "\"";
        if (auto *badge = dynamic_cast<StatusBadge *>(widget))
            EXPECT_EQ(name, badge->shownText()) << what;
        if (node->role() == QAccessible::StaticText)
            EXPECT_FALSE(name.isEmpty()) << what << " is a nameless text";
        if (node->role() == QAccessible::ProgressBar) {
            EXPECT_FALSE(name.isEmpty()) << what << " is a nameless bar";
            // ASSERT returns from this lambda alone: the remaining checks of this bar are skipped,
            // but the walk goes on to the next node.
            ASSERT_NE(node->valueInterface(), nullptr) << what;
            EXPECT_TRUE(node->valueInterface()->currentValue().isValid()) << what;
        }
        // The name may say more than the label, but must hold it whole: a button showing
        // "Download" passes as "Download the model" and fails as "Get the model". Buttons without
        // a label are left to the role check below, as every string contains the empty one.
        if (auto *button = qobject_cast<QAbstractButton *>(widget); button && !button->text().isEmpty())
            EXPECT_TRUE(name.contains(button->text())) << what << " does not say its label \"" << button->text().toStdString() << "\"";
        if (node->role() == QAccessible::Button || node->role() == QAccessible::PushButton)
            EXPECT_FALSE(name.isEmpty()) << what << " is a nameless button";
    };
    check(accessible(root));
    walk(accessible(root), check);
    EXPECT_GT(seen, 0) << where;
}

// One rig with at most one window of each kind, opened on first use and then reused, so a test can
// watch the same window pass through several states. The rig is declared first and so destroyed
// last: the windows are built from its services. gtest makes a new fixture for each test, so
// nothing carries over between tests.
struct WindowsForReaders : ::testing::Test {
    OnboardingRig rig;
    std::unique_ptr<OnboardingView> firstRun;
    std::unique_ptr<SettingsView> settings;

    void SetUp() override
    {
        rig.settings->dictationLanguages = {DictationLanguage::english};
        rig.clock.runUntilIdle();
    }
    // The windows go before the rig, and the turns after them deliver pending clock work and
    // deferred deletions while the rig they may refer to still exists.
    void TearDown() override
    {
        firstRun.reset();
        settings.reset();
        turns();
    }
    // Lets the application settle. Work on the virtual clock can post Qt events and an event can
    // schedule more clock work, so one pass may not be enough; four rounds let such chains run
    // out. Call it after each change, before looking at widgets or focus.
    void turns()
    {
        for (int i = 0; i < 4; ++i) {
            rig.clock.runUntilIdle();
            QCoreApplication::processEvents();
            // processEvents leaves out the deletions asked for with deleteLater, so they are sent
            // here by hand. Without this, replaced widgets would stay in the tree and still be
            // found by the tests.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Moves the one first-run window to `step` through its own back and advance, so every page is
    // reached as a user reaches it. A test that needs the window built afresh resets `firstRun`
    // first.
    OnboardingView &openFirstRun(S step)
    {
        if (!firstRun) {
            firstRun = rig.makeView();
            grabWidget(*firstRun, QSize(OnboardingView::kWidth, OnboardingView::kHeight));
            // QApplication::focusWidget() gives null unless a window of the application is active,
            // and key() and the focus checks depend on it.
            QApplication::setActiveWindow(firstRun.get());
        }
        // Steps are compared by the order of their enumerators. From languages to the dictation
        // key this goes back once and the second loop does nothing; should back() pass the target,
        // the second loop comes forward again. The limit of ten ends the loop if the flow refuses
        // to move, for instance because a page holds it.
        for (int i = 0; i < 10 && firstRun->flow().step() > step; ++i)
            firstRun->back();
        for (int i = 0; i < 10 && firstRun->flow().step() < step; ++i)
            firstRun->advance();
        // EXPECT and not ASSERT, because ASSERT cannot return from a function that has a result. A
        // test therefore goes on with the wrong page after this failure, and later failures may
        // only follow from it.
        EXPECT_EQ(firstRun->flow().step(), step);
        turns();
        grabWidget(*firstRun, QSize(OnboardingView::kWidth, OnboardingView::kHeight));
        return *firstRun;
    }
    // The router is set before the view is made, so a new window starts on `pane`, while one
    // already open follows the router during the turns. Callers cast paneWidget() to the pane's
    // class with static_cast straight away, so the switch must be complete on return.
    SettingsView &openSettings(SettingsPane pane)
    {
        rig.router.pane = pane;
        if (!settings) {
            settings = std::make_unique<SettingsView>(rig.services());
            grabWidget(*settings, QSize(SettingsView::kWidth, SettingsView::kHeight));
            // The active window changes here, when the settings window is built, so a first-run
            // window opened earlier loses the keyboard focus. Tests that use both finish with the
            // first run before they open this one.
            QApplication::setActiveWindow(settings.get());
        }
        turns();
        grabWidget(*settings, QSize(SettingsView::kWidth, SettingsView::kHeight));
        return *settings;
    }
    // Opens the Cleanup pane and then the tab inside it. The pane belongs to the settings window:
    // the reference holds only while that window stays on this pane, and window() on it gives the
    // root to walk.
    CleanupPane &cleanupTab(CleanupPane::CleanupTab tab)
    {
        auto *pane = static_cast<CleanupPane *>(openSettings(SettingsPane::cleanup).paneWidget());
        pane->showTab(tab);
        turns();
        grabWidget(*settings, QSize(SettingsView::kWidth, SettingsView::kHeight));
        return *pane;
    }
    // Prepares a download that starts and then stays under way; the tests press Download
    // themselves. Swedish with the Parakeet model already on disk leaves the Whisper model to
    // fetch. It reports 0.3 once and waits until the test calls rig.whisper.gate.resume(0).
    void holdAKBWhisperDownload()
    {
        rig.settings->dictationLanguages = {DictationLanguage::swedish};
        rig.parakeet.onDisk = true;
        // The plan is asked to look again only after onDisk is set; a plan drawn up before that
        // would still count the Parakeet model as missing.
        rig.plan->refresh();
        rig.whisper.holdDownload = true;
        rig.whisper.progressSteps = {DownloadProgress(0.3, 900'000'000)};
        turns();
    }
    // Sends the key straight to the focused widget, press and release before it returns. Both go
    // to the widget that had the focus at the start, though the press may move it, as Tab does.
    // The ASSERT leaves only this function, so the calling test carries on.
    static void key(int k)
    {
        QWidget *target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, k == Qt::Key_Return ? QStringLiteral("\r") : QString());
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    }
};

}  // namespace

// The cases share one rig and run in the order of the list, and several start from what an earlier
// one left: a download begun in one is cancelled or finished in a later one. Add or move a case
// with that in mind.
TEST_F(WindowsForReaders, EveryPagePaneAndPillStateIsReadable)
{
    // `open` brings the window into its state and returns the root to walk. It is called only in
    // the loop at the end, so nothing in these lambdas happens while the list is being built.
    struct Case {
        const char *where;
        std::function<QObject *()> open;
    };
    PillModel pill;
    FlowPillView pillView(pill);
    pillView.resize(300, 54);
    // Every pill case uses the same view and changes its model; the clock runs before the view is
    // shown so that the view has taken up the new state. The lambdas refer to these locals, which
    // is sound as the list is used up within this test.
    auto pillIn = [&](PillState state, bool handsFree) {
        pill.state = std::move(state);
        pill.handsFree = handsFree;
        rig.clock.runUntilIdle();
        pillView.show();
        return &pillView;
    };
    std::vector<Case> cases;
    for (const auto &entry : kSteps) {
        // Copied so that each lambda holds its own step, since it runs long after this loop has
        // ended.
        const auto step = entry.first;
        cases.push_back({entry.second, [this, step] { return &openFirstRun(step); }});
    }
    const Case more[] = {
        {"the first run's clean-up model downloading",
         [this] {
             rig.localModel.holdDownloads = true;
             OnboardingView &view = openFirstRun(S::cleanupModel);
             auto *page = static_cast<CleanupModelPage *>(view.page());
             EXPECT_NE(page->downloadButton(), nullptr);
             if (page->downloadButton())
                 page->downloadButton()->click();
             turns();
             return &view;
         }},
        {"the first run's languages downloading",
         [this] {
             // Ends the download the case before left held, and waits until its progress is gone;
             // otherwise the Model tab cases further down would not start from "not downloaded".
             rig.localModelCleanup->cancelDownload();
             EXPECT_TRUE(spinUntil([&] {
                 turns();
                 return !rig.localModelCleanup->downloadProgress.get();
             }));
             // The window is dropped so that the next one is built with Swedish chosen and the
             // Whisper download held from the start.
             firstRun.reset();
             holdAKBWhisperDownload();
             OnboardingView &view = openFirstRun(S::languages);
             auto *page = static_cast<LanguagesPage *>(view.page());
             EXPECT_NE(page->downloadButton(), nullptr);
             if (page->downloadButton())
                 page->downloadButton()->click();
             turns();
             return &view;
         }},
        {"the Model tab, not downloaded", [this] { return cleanupTab(CleanupPane::CleanupTab::model).window(); }},
        {"the Model tab, downloading",
         [this] {
             LocalModelCard *card = cleanupTab(CleanupPane::CleanupTab::model).modelTab()->localModelCard();
             EXPECT_NE(card->downloadButton(), nullptr);
             if (card->downloadButton())
                 card->downloadButton()->click();
             turns();
             return settings.get();
         }},
        {"the Model tab, installed",
         [this] {
             // Releases the download held last, the one the case above started. The index is taken
             // from the count because the cancelled download may still be listed: with two held it
             // is 1, with one it is 0.
             rig.localModel.release(rig.localModel.heldCount() - 1);
             EXPECT_TRUE(spinUntil([&] {
                 turns();
                 return !rig.localModelCleanup->downloadProgress.get();
             }));
             return cleanupTab(CleanupPane::CleanupTab::model).window();
         }},
        {"history with a lost paste",
         [this] {
             // The record stays in the store for the rest of the test: the last check walks
             // History again and looks for its "Not pasted".
             rig.container->mainContext().insert(DictationRecord::make(Clock::current().wallNow(), QStringLiteral("Kate"),
                                                                       QStringLiteral("org.kde.kate"), QStringLiteral("hello there"),
                                                                       std::nullopt, false, false));
             EXPECT_TRUE(rig.container->mainContext().save());
             return &openSettings(SettingsPane::history);
         }},
        {"the pill recording hands-free", [&] { return pillIn(PillState::recording(), true); }},
        {"the pill that could not paste", [&] { return pillIn(PillState::copyFallback(), false); }},
        {"the pill with a suggestion",
         [&] { return pillIn(PillState::suggestion(QStringLiteral("Sorven"), QStringLiteral("Sorvin")), false); }},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));
    // These come last, so the panes are read with the clean-up model installed and a record in
    // History.
    for (SettingsPane pane : allCases<SettingsPane>())
        cases.push_back({"settings", [this, pane] { return &openSettings(pane); }});
    // Set before any case opens a window, so that no clean-up model download a case starts can
    // finish before its progress has been read.
    rig.localModel.holdDownloads = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        QObject *root = c.open();
        ASSERT_NE(root, nullptr);
        expectReadable(root, c.where);
    }

    // The pill, and the lost paste in History, say what they show.
    EXPECT_EQ(accessible(pillIn(PillState::copyFallback(), false))->text(QAccessible::Name),
              QStringLiteral("Couldn't paste here — copied: press Ctrl+V"));
    bool notPastedRead = false;
    walk(accessible(&openSettings(SettingsPane::history)), [&](QAccessibleInterface *node) {
        notPastedRead |= node->role() == QAccessible::StaticText && node->text(QAccessible::Name) == QStringLiteral("Not pasted");
    });
    EXPECT_TRUE(notPastedRead);
}

// The card is fetched once and kept, so this also needs the card to outlive the install: it must
// swap its buttons and not be replaced itself.
TEST_F(WindowsForReaders, TheModelTabsButtonsAreNamedByWhatTheyDo)
{
    rig.localModel.holdDownloads = true;
    LocalModelCard *card = cleanupTab(CleanupPane::CleanupTab::model).modelTab()->localModelCard();
    ASSERT_NE(card->downloadButton(), nullptr);
    EXPECT_EQ(accessible(card->downloadButton())->text(QAccessible::Name), QStringLiteral("Download"));
    card->downloadButton()->click();
    rig.localModel.release();
    // The install ends over several turns, so the test waits for the Remove button itself. ASSERT,
    // as the lines below use that button.
    ASSERT_TRUE(spinUntil([&] {
        turns();
        return card->removeButton() != nullptr;
    }));
    QAccessibleInterface *remove = accessible(card->removeButton());
    EXPECT_EQ(remove->text(QAccessible::Name), QStringLiteral("Remove"));
    EXPECT_TRUE(remove->text(QAccessible::Description).contains(QStringLiteral("installed")))
        << "the row's words follow as its description: " << remove->text(QAccessible::Description).toStdString();
}

TEST_F(WindowsForReaders, TheCurrentSidebarRowIsSelectedAndTheSliderSaysSeconds)
{
    for (SettingsPane pane : {SettingsPane::general, SettingsPane::history, SettingsPane::about}) {
        SettingsView &view = openSettings(pane);
        for (SidebarItem *item : view.sidebar()->items()) {
            const QAccessible::State state = accessible(item)->state();
            EXPECT_TRUE(state.selectable);
            // Compared both ways: the row of the open pane must be selected and each other row
            // must not. The state flags are bit-fields, hence the bool().
            EXPECT_EQ(bool(state.selected), item->row().pane == pane) << item->row().title.toStdString();
            // Orca says a radio button's state, never a button's "selected".
            EXPECT_TRUE(state.checkable);
            EXPECT_EQ(bool(state.checked), item->row().pane == pane) << item->row().title.toStdString();
        }
    }

    // A QSlider holds whole numbers, so 6.5 can only come from an interface that turns its step
    // into seconds. The range, the spoken text and the way back through setCurrentValue are then
    // checked in the same unit.
    rig.settings->cleanupBudget = 6.5;
    QSlider *slider = cleanupTab(CleanupPane::CleanupTab::level).levelTab()->budgetSlider();
    QAccessibleInterface *budget = accessible(slider);
    EXPECT_EQ(budget->role(), QAccessible::Slider);
    ASSERT_NE(budget->valueInterface(), nullptr);
    EXPECT_DOUBLE_EQ(budget->valueInterface()->currentValue().toDouble(), 6.5) << "seconds, not the step";
    EXPECT_DOUBLE_EQ(budget->valueInterface()->minimumValue().toDouble(), 3.0);
    EXPECT_DOUBLE_EQ(budget->valueInterface()->maximumValue().toDouble(), 10.0);
    EXPECT_EQ(budget->text(QAccessible::Value), QStringLiteral("6.5 s"));
    budget->valueInterface()->setCurrentValue(8.0);  // a reader sets it in the same units
    turns();
    EXPECT_DOUBLE_EQ(rig.settings->cleanupBudget.get(), 8.0);
}

// Orca reads a focused button or radio button by its name, role and state and its description,
// never the texts beside it: what a Change changes, and what a choice means, go with it.
TEST_F(WindowsForReaders, AControlSaysWhatItChangesAndAChoiceWhatItMeans)
{
    // Finds the button by the label it shows, which ends in the single character U+2026 and not in
    // three dots. Gives the first match, or null if the page has none.
    const auto changeOnPage = [](OnboardingView &view) -> QWidget * {
        for (QAbstractButton *b : view.page()->findChildren<QAbstractButton *>())
            if (b->text() == QStringLiteral("Change\u2026"))
                return b;
        return nullptr;
    };
    OnboardingView &keyPage = openFirstRun(S::dictationKey);
    QWidget *change = changeOnPage(keyPage);
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(accessible(change)->text(QAccessible::Description), QStringLiteral("Hold Right Ctrl and speak"));
    EXPECT_TRUE(accessible(keyPage.scaffold())->text(QAccessible::Description).endsWith(QStringLiteral("Hold Right Ctrl and speak")))
        << "the page's key is said when the page comes: "
        << accessible(keyPage.scaffold())->text(QAccessible::Description).toStdString();
    // The page stays open and `change` is the same button as before, so its description must
    // follow the setting in place. The General pane below still sees this key, hence "Right Alt"
    // there too.
    rig.settings->dictationKey = DictationKey::rightOption;
    turns();
    EXPECT_EQ(accessible(change)->text(QAccessible::Description), QStringLiteral("Hold Right Alt and speak"));

    OnboardingView &levels = openFirstRun(S::cleanup);
    int cards = 0;
    for (QAbstractButton *b : levels.page()->findChildren<QAbstractButton *>()) {
        QAccessibleInterface *card = accessible(b);
        if (card->role() != QAccessible::RadioButton)
            continue;
        ++cards;
        EXPECT_FALSE(card->text(QAccessible::Description).isEmpty()) << card->text(QAccessible::Name).toStdString();
    }
    // Without the count, a page whose cards had lost the radio button role would pass, as the loop
    // would then check nothing.
    EXPECT_EQ(cards, 3);

    auto *general = static_cast<GeneralPane *>(openSettings(SettingsPane::general).paneWidget());
    EXPECT_EQ(accessible(general->changeKeyButton())->text(QAccessible::Description),
              QStringLiteral("Hold Right Alt and speak. Double-tap for hands-free."));
    QAbstractButton *microphone = nullptr;
    for (QAbstractButton *b : general->findChildren<QAbstractButton *>())
        if (b->accessibleName() == QStringLiteral("Change microphone"))
            microphone = b;
    ASSERT_NE(microphone, nullptr);
    // Checked first because two empty texts would also be equal in the line below.
    EXPECT_FALSE(general->microphoneText()->text().isEmpty());
    EXPECT_EQ(accessible(microphone)->text(QAccessible::Description), general->microphoneText()->text());
}

// One window goes through all the steps, so from the second on each page arrives by a move within
// the window, and the focus must leave the page before it.
TEST_F(WindowsForReaders, APageThatComesTakesTheFocusWithItsHeadingAndText)
{
    for (const auto &[step, where] : kSteps) {
        SCOPED_TRACE(where);
        OnboardingView &view = openFirstRun(step);
        QWidget *focus = QApplication::focusWidget();
        ASSERT_EQ(focus, view.scaffold()) << "the page, not the window nor a button, has the focus";
        QAccessibleInterface *page = accessible(focus);
        EXPECT_EQ(page->role(), QAccessible::Grouping);
        EXPECT_EQ(page->text(QAccessible::Name), view.scaffold()->title());
        if (step != S::cleanupModel)  // its cards are all it says
            EXPECT_FALSE(page->text(QAccessible::Description).isEmpty()) << "the page's text is not read with it";
        if (auto *welcome = dynamic_cast<WelcomePage *>(view.page()))
            EXPECT_EQ(page->text(QAccessible::Description), welcome->subtitle()->text());
        // A permission's status is said with its page (Orca reads no label of two words there).
        if (step == S::microphone || step == S::accessibility) {
            // The status has to come at the end of the description, after the page's own text, and
            // in the words the badge draws.
            const auto *badge = view.page()->findChild<StatusBadge *>();
            ASSERT_NE(badge, nullptr);
            EXPECT_TRUE(page->text(QAccessible::Description).endsWith(badge->shownText()))
                << page->text(QAccessible::Description).toStdString();
        }
    }
}

// The rows are one session and depend on each other: a row starts with the download, page and
// focus the row above left.
TEST_F(WindowsForReaders, TheFocusGoesWhereTheActionLeavesIt)
{
    // Each row: what is done, then where the keyboard focus must be.
    struct Step {
        const char *action;
        std::function<void()> act;
        // Asked for only after `act`, because a button such as Cancel does not exist until the
        // action has made it.
        std::function<QWidget *()> expected;
    };
    LanguagesPage *languages = nullptr;
    QWidget *cancel = nullptr;
    holdAKBWhisperDownload();
    const Step first[] = {
        {"Return on Download", [&] {
             languages = static_cast<LanguagesPage *>(openFirstRun(S::languages).page());
             // A failure here leaves only this lambda. `cancel` then stays null, and the ASSERT in
             // the loop below ends the test.
             ASSERT_NE(languages->downloadButton(), nullptr);
             languages->downloadButton()->setFocus(Qt::TabFocusReason);
             key(Qt::Key_Return);
             turns();
             cancel = languages->cancelButton();
         }, [&] { return cancel; }},
        {"a step of the download", [&] {
             // The same Cancel button is expected as in the row above: a step of progress must
             // update the page without making the button anew, which would drop the focus.
             rig.whisper.lastProgress(DownloadProgress(0.6, 900'000'000));
             turns();
         }, [&] { return cancel; }},
        {"the download ends", [&] {
             // Lets the held download finish. Cancel goes away with it, so the focus has to be
             // handed on, here to the button that leads to the next page.
             rig.whisper.gate.resume(0);
             EXPECT_TRUE(spinUntil([&] {
                 turns();
                 return !rig.plan->isDownloading();
             }));
             turns();
         }, [&] { return firstRun->navigationBar()->forwardButton(); }},
        {"Return on Back", [&] {
             firstRun->navigationBar()->backButton()->setFocus(Qt::TabFocusReason);
             key(Qt::Key_Return);
             turns();
             EXPECT_EQ(firstRun->flow().step(), S::dictationKey) << "Back went back";
         }, [&] { return firstRun->scaffold(); }},
        {"Download of the clean-up model", [&] {
             // The row above ended on the dictation key page, so this goes forward through the
             // pages between. Held again, so that Cancel is there to take the focus; Space is
             // tried here where the first row used Return.
             rig.localModel.holdDownloads = true;
             auto *page = static_cast<CleanupModelPage *>(openFirstRun(S::cleanupModel).page());
             page->downloadButton()->setFocus(Qt::TabFocusReason);
             key(Qt::Key_Space);
             turns();
             cancel = page->cancelButton();
         }, [&] { return cancel; }},
        {"the clean-up model is in", [&] {
             rig.localModel.release(rig.localModel.heldCount() - 1);
             EXPECT_TRUE(spinUntil([&] {
                 turns();
                 return !rig.localModelCleanup->downloadProgress.get();
             }));
             turns();
         }, [&] { return firstRun->navigationBar()->forwardButton(); }},
    };
    for (const Step &step : first) {
        SCOPED_TRACE(step.action);
        step.act();
        QWidget *expected = step.expected();
        ASSERT_NE(expected, nullptr);
        QWidget *focus = QApplication::focusWidget();
        EXPECT_EQ(focus, expected) << "the focus is on " << (focus ? typeid(*focus).name() : "nothing") << " \""
                                   << (focus ? accessible(focus)->text(QAccessible::Name).toStdString() : std::string()) << "\"";
    }

    // Return on Change opens the shortcuts as Space does.
    auto *general = static_cast<GeneralPane *>(openSettings(SettingsPane::general).paneWidget());
    general->changeKeyButton()->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    turns();
    EXPECT_TRUE(general->isShowingShortcuts());
    // Closed here, and the turns let it go, so that no sheet is still open over the settings
    // window at TearDown.
    general->shortcutsSheet()->close();
    turns();
}

TEST_F(WindowsForReaders, TabVisitsEachWindowInReadingOrder)
{
    // The first run: the page's controls, then Back and Continue; never the window itself.
    OnboardingView &view = openFirstRun(S::microphone);
    QStringList visited;
    // The focus starts on the page itself, so the first Tab lands on the first stop. There must be
    // at least as many Tabs as tabStops() has entries: with three stops the third has to reach
    // Continue, and the rest go round again.
    for (int i = 0; i < 6; ++i) {
        key(Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_NE(focus, &view) << "a stop on the window, which shows nothing";
        EXPECT_TRUE(focus->isVisible());
        visited << accessible(focus)->text(QAccessible::Name);
    }
    const std::vector<QWidget *> stops = view.tabStops();
    ASSERT_GE(stops.size(), 2u);
    EXPECT_EQ(stops[stops.size() - 2], view.navigationBar()->backButton());
    EXPECT_EQ(stops.back(), view.navigationBar()->forwardButton());
    EXPECT_EQ(visited.mid(0, int(stops.size())).last(), QStringLiteral("Continue")) << visited.join(u',').toStdString();
    for (QWidget *stop : stops)
        EXPECT_TRUE(view.isAncestorOf(stop));

    // Languages: the rows in the order they show, whatever order they were made in.
    rig.settings->dictationLanguages = {DictationLanguage::swedish, DictationLanguage::english};
    // Opened with Swedish first and then reordered while it shows, so the rows were made in one
    // order and stand in another. Tab must follow the second.
    openSettings(SettingsPane::languages);
    rig.settings->dictationLanguages = {DictationLanguage::english, DictationLanguage::swedish};
    turns();
    QStringList languages;
    // Stops that are not language switches are passed over. The limit of 60 ends the loop if a
    // switch is never reached, and the comparison below then fails on the short list.
    for (int i = 0; i < 60 && languages.size() < 2; ++i) {
        key(Qt::Key_Tab);
        if (auto *toggle = dynamic_cast<LanguageToggle *>(QApplication::focusWidget()))
            languages << accessible(toggle)->text(QAccessible::Name);
    }
    EXPECT_EQ(languages, (QStringList{QStringLiteral("English"), QStringLiteral("Swedish")}));

    // History: one stop a row, so "Clear history" comes after as many Tabs as there are rows.
    for (int i = 0; i < 61; ++i)
        rig.container->mainContext().insert(DictationRecord::make(Clock::current().wallNow() - std::chrono::minutes(i),
                                                                  QStringLiteral("Kate"), QStringLiteral("org.kde.kate"),
                                                                  QStringLiteral("row %1").arg(i), std::nullopt, false, true));
    ASSERT_TRUE(rig.container->mainContext().save());
    auto *history = static_cast<HistoryPane *>(openSettings(SettingsPane::history).paneWidget());
    const int rows = int(history->rows().size());
    ASSERT_GE(rows, 40);  // the newest page of them
    history->rows().front()->copyButton()->setFocus(Qt::TabFocusReason);
    int tabs = 0;
    // With 40 rows, 39 Tabs lead from the first row to the last and one more to the button: 40,
    // within the 42 allowed. Two stops a row would need nearly twice that. The limit of 200 ends
    // the loop if the button is never reached.
    while (tabs < 200 && QApplication::focusWidget() != history->clearButton()) {
        key(Qt::Key_Tab);
        ++tabs;
    }
    EXPECT_LE(tabs, rows + 2) << "more than one stop a row";
    // Within a row, Right reaches Delete, which shows while it has the focus.
    HistoryRecordRow *row = history->rows()[3];
    row->copyButton()->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), row->deleteButton());
    EXPECT_EQ(row->actionsOpacity(), 1.0);
}

// The same hand-over as on the first run's languages page, but in the settings window, where no
// Continue button is there to receive the focus.
TEST_F(WindowsForReaders, TheLanguagesPanesDownloadHandsTheFocusOnAndBack)
{
    holdAKBWhisperDownload();
    auto *pane = static_cast<LanguagesPane *>(openSettings(SettingsPane::languages).paneWidget());
    SpeechRoutingCard *card = pane->routingCard();
    ASSERT_NE(card->downloadButton(), nullptr);
    card->downloadButton()->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    turns();
    ASSERT_NE(card->cancelButton(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), card->cancelButton());
    rig.whisper.gate.resume(0);
    ASSERT_TRUE(spinUntil([&] {
        turns();
        return !rig.plan->isDownloading();
    }));
    turns();
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // No particular widget is required once the download is over, only one that is visible and
    // that Tab can reach, so that a keyboard user can go on from there.
    EXPECT_TRUE((focus->focusPolicy() & Qt::TabFocus) && focus->isVisible())
        << "the focus fell on " << typeid(*focus).name() << ", which no Tab reaches";
}
