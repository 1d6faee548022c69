// The first-run window driven as a user drives it: pages, buttons, Return, the permission
// poll on the virtual clock, and what each page reads from the settings and services.

#include "onboarding/AllSetPage.h"
#include "onboarding/CleanupLevelPage.h"
#include "onboarding/CleanupModelPage.h"
#include "onboarding/DictationKeyPage.h"
#include "onboarding/NavigationBar.h"
#include "onboarding/OnboardingPieces.h"
#include "onboarding/OnboardingRig.h"
#include "settings/PaneTestHelpers.h"
#include "onboarding/OptionCard.h"
#include "onboarding/PermissionPages.h"
#include "onboarding/TryDictationPage.h"
#include "onboarding/WelcomePage.h"
#include "settings/ProgressTrack.h"
#include "settings/ShortcutsSheet.h"
#include "shell/StatusBadge.h"
#include "shell/Styles.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"
#include "support/GoldenImage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;
using S = OnboardingStep;

namespace {

// Drives a whole OnboardingView over the rig's real settings and services, with doubles for the
// desktop. A test changes a setting, a double or a file, or clicks a widget, lets the queued work
// run with settle() or by moving the virtual clock, and then reads the visible page. Settings and
// service properties reach an open page by themselves, while plain fields of the doubles and files
// on disk are seen only at a poll, a refresh or the next opening of a page. Page pointers are
// fetched again after leaving a page.
struct OnboardingViewTest : ::testing::Test {
    OnboardingRig rig;
    std::unique_ptr<OnboardingView> view;

    void SetUp() override
    {
        // English alone is served by the system engine, which the rig has installed, so no speech
        // model is missing unless a test chooses another language.
        rig.settings->dictationLanguages = {DictationLanguage::english};
        rig.clock.runUntilIdle();
        view = rig.makeView();
    }
    void TearDown() override
    {
        // The view goes while the rig it refers to is still whole; settling afterwards runs
        // whatever the view left queued, before the next test starts.
        view.reset();
        settle();
    }

    // Drains the clock, delivers Qt's posted events, and drains the clock again, because handling
    // those events can queue new tasks.
    void settle()
    {
        rig.clock.runUntilIdle();
        QCoreApplication::sendPostedEvents();
        rig.clock.runUntilIdle();
    }
    // Taken for its side effect: the window is shown and laid out at its real size, and the
    // picture is dropped. Row sizes, focus and the permission timer depend on this.
    void show() { grabWidget(*view, QSize(OnboardingView::kWidth, OnboardingView::kHeight)); }
    // Only moves forward, at most ten times, which is more than the nine pages. The ASSERT leaves
    // just this helper, so the test itself goes on after a failure.
    void goTo(S step)
    {
        for (int i = 0; i < 10 && view->flow().step() != step; ++i)
            view->advance();
        ASSERT_EQ(view->flow().step(), step);
    }
    // Gives null when another page is showing, so the wanted page must be reached first.
    template <class Page>
    Page *page() const
    {
        return dynamic_cast<Page *>(view->page());
    }
    // Delivered before sendEvent returns, so the step can be compared on the next line without
    // running the event loop.
    void pressReturn(QWidget *target)
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(target, &press);
    }
    // A click at the far right of a row, where only empty space is.
    static void clickBlankEnd(QWidget *row)
    {
        // Three pixels inside the right edge at half height: a row must react over its whole
        // width, not just on its text.
        const QPoint at(row->width() - 3, row->height() / 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, row->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // No button is held any more once the left one is released, hence NoButton for the held
        // buttons.
        QMouseEvent release(QEvent::MouseButtonRelease, at, row->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(row, &press);
        QApplication::sendEvent(row, &release);
    }
};

}  // namespace

// The cleanup page stands before the model page, so its own position stays 7 while the total goes
// from 9 to 8 and back to 9.
TEST_F(OnboardingViewTest, PickingALevelChangesTheStepListAtOnce)
{
    show();
    goTo(S::cleanup);
    EXPECT_EQ(view->scaffold()->stepLabel(), QStringLiteral("STEP 7 OF 9"));
    clickBlankEnd(page<CleanupLevelPage>()->card(CleanupLevel::none)->row());
    settle();
    EXPECT_EQ(rig.settings->cleanupLevel.get(), CleanupLevel::none);
    EXPECT_EQ(view->scaffold()->stepLabel(), QStringLiteral("STEP 7 OF 8"));
    EXPECT_EQ(view->navigationBar()->dots().size(), 8u);
    EXPECT_TRUE(page<CleanupLevelPage>()->card(CleanupLevel::none)->isSelected());
    // With the model page gone, the step after cleanup is the closing page at once.
    view->advance();
    EXPECT_EQ(view->flow().step(), S::allSet);

    // From index 7 of the list of eight back to index 6, which is the cleanup page again.
    view->back();
    clickBlankEnd(page<CleanupLevelPage>()->card(CleanupLevel::medium)->row());
    settle();
    EXPECT_EQ(view->scaffold()->stepLabel(), QStringLiteral("STEP 7 OF 9"));
    view->advance();
    EXPECT_EQ(view->flow().step(), S::cleanupModel);
}

// With nine pages the closing page has index 8. After the level becomes none only eight are left,
// so it moves to index 7, and Back must lead to 6, the cleanup page, because the model page no
// longer exists.
TEST_F(OnboardingViewTest, WhenTheListShrinksUnderTheLastPageItStaysAndBackGoesBeforeIt)
{
    goTo(S::allSet);
    EXPECT_EQ(view->scaffold()->stepLabel(), QStringLiteral("STEP 9 OF 9"));
    rig.settings->cleanupLevel = CleanupLevel::none;  // changed elsewhere, in the settings window
    settle();
    EXPECT_EQ(view->flow().step(), S::allSet);
    EXPECT_EQ(view->scaffold()->stepLabel(), QStringLiteral("STEP 8 OF 8"));
    // The dots must have shrunk with the list; otherwise the last one would not be the current
    // one.
    EXPECT_EQ(view->navigationBar()->dots().back(), OnboardingFlow::Dot::current);
    view->navigationBar()->backButton()->click();
    EXPECT_EQ(view->flow().step(), S::cleanup);
}

TEST_F(OnboardingViewTest, ReturnPressesContinueOrStartButNotInsideTheTryItEditorWhichTabLeaves)
{
    show();
    EXPECT_TRUE(view->navigationBar()->backButton()->isHidden()) << "no Back on the first page";
    // Sent to the window itself, with no button focused: Return then stands for the forward
    // button.
    pressReturn(view.get());
    EXPECT_EQ(view->flow().step(), S::microphone);
    view->navigationBar()->backButton()->setFocus();
    pressReturn(view->navigationBar()->backButton());
    EXPECT_EQ(view->flow().step(), S::welcome) << "Return presses the focused button: Back goes back";

    goTo(S::tryDictation);
    QPlainTextEdit *editor = page<TryDictationPage>()->editor();
    editor->setFocus();
    // Inside the editor the same key is text, so the page must stay and the line break must land
    // in the field.
    pressReturn(editor);
    EXPECT_EQ(view->flow().step(), S::tryDictation);
    EXPECT_EQ(view->tryText(), QStringLiteral("\n")) << "the editor took the key";
    // A widget reports focus only in the active window, so without this the hasFocus() checks
    // below would fail for the wrong reason.
    QApplication::setActiveWindow(view.get());
    editor->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(editor->hasFocus());
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(editor, &tab);
    EXPECT_EQ(view->tryText(), QStringLiteral("\n")) << "Tab typed into the field";
    EXPECT_FALSE(editor->hasFocus()) << "Tab did not move on";

    goTo(S::allSet);
    EXPECT_EQ(view->navigationBar()->forwardButton()->text(), QStringLiteral("Start using Sorvin"));
    bool storedFirst = false;
    // A second view over the same rig with its own finish callback, which reads the flag at the
    // very moment it is called. Reading it afterwards could not tell which came first.
    auto finishing = std::make_unique<OnboardingView>(
        rig.onboardingServices(), [] {}, [&] { storedFirst = rig.settings->hasCompletedOnboarding.get(); });
    // Eight moves lead from the first page to the ninth; ten are enough for any list.
    for (int i = 0; i < 10; ++i)
        finishing->advance();
    pressReturn(finishing.get());
    EXPECT_TRUE(storedFirst) << "the flag is stored before the application is told";
    // Also looks in the stored defaults, so the flag is known to have been written and not merely
    // set in memory.
    EXPECT_TRUE(rig.defaults.boolValue(QStringLiteral("hasCompletedOnboarding")));

    view->navigationBar()->forwardButton()->click();
    // Only the fixture's view counts here: the second view had its own callback, so its finish did
    // not touch this number.
    EXPECT_EQ(rig.finished, 1);
}

// The tray state is a plain bool read through a callback, so changing it notifies nobody. The
// refresh() call makes the page ask again, and it updates the same note widget in place.
TEST_F(OnboardingViewTest, TheLastPageSaysHowToComeBackOnlyWhereNoTrayIconShows)
{
    show();
    goTo(S::allSet);
    auto *note = page<AllSetPage>()->noTrayNote();
    EXPECT_TRUE(note->isHidden());
    rig.trayShown = false;
    view->refresh();
    EXPECT_FALSE(note->isHidden());
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("Your desktop shows no tray icons"))) << note->text().toStdString();
}

TEST_F(OnboardingViewTest, ThePermissionPollRunsEverySecondWhileShownAndReportsTrustOnce)
{
    // The page is reached before the window shows, so the second is counted from show() and not
    // from the moves between pages.
    goTo(S::accessibility);
    show();
    rig.clock.advanceSeconds(0.9);
    EXPECT_EQ(rig.permissionsChanged, 0) << "the first tick comes a second after the window shows";
    // Together with the 0.9 before it this makes one full second, the first tick. Nothing has
    // changed since the start, yet the first poll reports.
    rig.clock.advanceSeconds(0.1);
    EXPECT_EQ(rig.permissionsChanged, 1) << "the first poll starts watching the key";
    // Three more ticks with the same trust add no report.
    rig.clock.advanceSeconds(3);
    EXPECT_EQ(rig.permissionsChanged, 1);
    rig.accessibility.trusted = false;
    rig.clock.advanceSeconds(1);
    EXPECT_EQ(rig.permissionsChanged, 2);
    // Giving the trust back is a change of its own and is reported like its loss.
    rig.accessibility.trusted = true;
    rig.clock.advanceSeconds(1);
    EXPECT_EQ(rig.permissionsChanged, 3);

    view->hide();
    rig.accessibility.trusted = false;
    // Five ticks' worth of time after a change of trust: had the timer gone on, the count would be
    // 4.
    rig.clock.advanceSeconds(5);
    EXPECT_EQ(rig.permissionsChanged, 3) << "no polling while the window is closed";
}

TEST_F(OnboardingViewTest, TheAccessibilityBadgeFollowsTheDesktopsSwitchAndItsButtonTurnsItOn)
{
    // The rig's trust stays granted, so only the desktop's switch can make this badge say that
    // accessibility is not enabled.
    rig.accessibilitySwitch.on = false;  // the bus answers, but the desktop keeps accessibility off
    goTo(S::accessibility);
    show();
    auto *page = this->page<AccessibilityPage>();
    EXPECT_EQ(page->badge()->shownText(), QStringLiteral("Accessibility not enabled yet"));
    ASSERT_FALSE(page->turnOnButton()->isHidden());

    // Turned on in the desktop's settings: the next poll shows it.
    rig.accessibilitySwitch.on = true;
    // The double's switch sends no signal; the page learns of it at the next tick, one second
    // later.
    rig.clock.advanceSeconds(1);
    EXPECT_EQ(page->badge()->shownText(), QStringLiteral("Accessibility enabled"));
    EXPECT_TRUE(page->turnOnButton()->isHidden());
    rig.accessibilitySwitch.on = false;
    rig.clock.advanceSeconds(1);
    ASSERT_FALSE(page->turnOnButton()->isHidden());

    // A failed attempt has two results: the desktop's own settings are opened, and the hint shows
    // the failure's text unchanged.
    rig.accessibilitySwitch.failure = QStringLiteral("Sorvin could not turn accessibility on (no session bus).");
    page->turnOnButton()->click();
    EXPECT_EQ(rig.desktop.opened, 1) << "the desktop's own panel is the other way";
    EXPECT_FALSE(page->hint()->isHidden());
    EXPECT_EQ(page->hint()->text(), *rig.accessibilitySwitch.failure);
    EXPECT_FALSE(page->badge()->isGranted());

    rig.accessibilitySwitch.failure.reset();
    page->turnOnButton()->click();
    // Both clicks count as attempts, the failed one included. The clock has not moved since, so
    // the badge was updated by the click itself.
    EXPECT_EQ(rig.accessibilitySwitch.turnOns, 2);
    EXPECT_TRUE(page->badge()->isGranted()) << "at once, not at the next poll";
    EXPECT_TRUE(page->turnOnButton()->isHidden());
    EXPECT_TRUE(page->hint()->isHidden());
    // Still one: a successful switch must not open the desktop's settings as well.
    EXPECT_EQ(rig.desktop.opened, 1);
}

TEST_F(OnboardingViewTest, TheMicrophoneButtonAsksAndGoesOnceAccessIsThere)
{
    // The fixture built its view before this change, so a new one is made that starts without
    // access.
    rig.microphone.value = MicrophoneAccess::Status::notDetermined;
    view = rig.makeView();
    goTo(S::microphone);
    show();
    auto *microphone = page<MicrophonePage>();
    EXPECT_FALSE(microphone->badge()->isGranted());
    ASSERT_FALSE(microphone->requestButton()->isHidden());
    microphone->requestButton()->click();
    EXPECT_EQ(rig.microphone.requests, 1);
    // Access is set by hand after the request, and the next poll has to find it; the button hides
    // without a second click.
    rig.microphone.value = MicrophoneAccess::Status::authorized;
    rig.clock.advanceSeconds(1);
    EXPECT_EQ(microphone->badge()->shownText(), QStringLiteral("Microphone access granted"));
    EXPECT_TRUE(microphone->requestButton()->isHidden());
}

// The same words must follow a changed key on each page: the phrase on the welcome page, the cap
// on the key page and the sentence of the try page. The names are the desktop's, so leftOption
// reads Left Alt and rightCommand reads Right Super.
TEST_F(OnboardingViewTest, ThePagesNameTheDictationKeyInTheDesktopsWords)
{
    struct Case {
        DictationKey key;
        const char *welcome;
        const char *tryIt;
        const char *cap;
    };
    const Case cases[] = {
        {DictationKey::rightControl, "Hold the Right Ctrl key anywhere, speak, release — clean text appears at your cursor.",
         "Hold Right Ctrl, say something — with a few “um”s — and release. Double-tap Right Ctrl for hands-free; press it "
         "once to stop.",
         "Right Ctrl"},
        {DictationKey::leftOption, "Hold the Left Alt key anywhere, speak, release — clean text appears at your cursor.",
         "Hold Left Alt, say something — with a few “um”s — and release. Double-tap Left Alt for hands-free; press it once "
         "to stop.",
         "Left Alt"},
        {DictationKey::rightCommand, "Hold the Right Super key anywhere, speak, release — clean text appears at your cursor.",
         "Hold Right Super, say something — with a few “um”s — and release. Double-tap Right Super for hands-free; press "
         "it once to stop.",
         "Right Super"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cap);
        rig.settings->dictationKey = c.key;
        settle();
        // A new view starts at the welcome page again, which the forward-only goTo() needs for
        // each key.
        view = rig.makeView();
        EXPECT_EQ(page<WelcomePage>()->subtitle()->text(), QString::fromUtf8(c.welcome));
        goTo(S::dictationKey);
        EXPECT_EQ(page<DictationKeyPage>()->keyPhrase()->capLabel(), QString::fromUtf8(c.cap));
        EXPECT_TRUE(page<DictationKeyPage>()->unavailableBadge()->isHidden());
        goTo(S::tryDictation);
        // The sentence is made from the key's label alone, so it is compared without the key guide
        // having a part in it.
        EXPECT_EQ(TryDictationPage::sentence(keyLabel(c.key)), QString::fromUtf8(c.tryIt));
    }
}

TEST_F(OnboardingViewTest, ThePagesNameTheWayTheKeyWorksOnEachDesktop)
{
    using Way = KeyGuide::Way;
    struct Case {
        const char *name;
        Way way;
        const char *desktop;
        // Empty when the desktop has bound nothing. The texts then say "the Sorvin shortcut" and
        // the cap reads "Shortcut"; with Ctrl+Alt+D bound, both show that trigger.
        QString trigger;  // what the desktop bound
        // Adds one closing sentence to the try page and changes nothing else: compare the two
        // cases of KDE's shortcut, which are alike but for this.
        bool consentAtEachStart;
        const char *welcome;
        const char *tryIt;  // the try page's subtitle
        const char *allSet;
        const char *cap;
    };
    const Case cases[] = {
        {"X11", Way::x11Key, "", {}, false, "Hold the Right Ctrl key anywhere, speak, release — clean text appears at your cursor.",
         "Hold Right Ctrl, say something — with a few “um”s — and release. Double-tap Right Ctrl for hands-free; press it once to "
         "stop.",
         "Sorvin works in every app — click into any text field, hold Right Ctrl, speak, release.", "Right Ctrl"},
        {"KDE with Legacy X11 App Support set", Way::kdeLegacyX11Key, "KDE", {}, false,
         "Hold the Right Ctrl key anywhere, speak, release — clean text appears at your cursor.",
         "Hold Right Ctrl, say something — with a few “um”s — and release. Double-tap Right Ctrl for hands-free; press it once to "
         "stop.",
         "Sorvin works in every app — click into any text field, hold Right Ctrl, speak, release.", "Right Ctrl"},
        {"KDE's shortcut", Way::desktopShortcut, "KDE", QStringLiteral("Ctrl+Alt+D"), false,
         "Hold the Ctrl+Alt+D shortcut anywhere, speak, release — clean text appears at your cursor.",
         "Hold the Ctrl+Alt+D shortcut, say something — with a few “um”s — and release. Double-tap it for hands-free; press it once "
         "to stop. Change it in KDE's System Settings → Shortcuts → Sorvin.",
         "Sorvin works in every app — click into any text field, hold the Ctrl+Alt+D shortcut, speak, release.", "Ctrl+Alt+D"},
        {"KDE's shortcut, asking at each start", Way::desktopShortcut, "KDE", QStringLiteral("Ctrl+Alt+D"), true,
         "Hold the Ctrl+Alt+D shortcut anywhere, speak, release — clean text appears at your cursor.",
         "Hold the Ctrl+Alt+D shortcut, say something — with a few “um”s — and release. Double-tap it for hands-free; press it once "
         "to stop. Change it in KDE's System Settings → Shortcuts → Sorvin. KDE asks for permission to type at each start of Sorvin.",
         "Sorvin works in every app — click into any text field, hold the Ctrl+Alt+D shortcut, speak, release.", "Ctrl+Alt+D"},
        {"KDE before it bound the shortcut", Way::desktopShortcut, "KDE", {}, false,
         "Hold the Sorvin shortcut anywhere, speak, release — clean text appears at your cursor.",
         "Hold the Sorvin shortcut, say something — with a few “um”s — and release. Double-tap it for hands-free; press it once to "
         "stop. Change it in KDE's System Settings → Shortcuts → Sorvin.",
         "Sorvin works in every app — click into any text field, hold the Sorvin shortcut, speak, release.", "Shortcut"},
        {"GNOME 48", Way::desktopShortcut, "GNOME", QStringLiteral("Super+D"), false,
         "Hold the Super+D shortcut anywhere, speak, release — clean text appears at your cursor.",
         "Hold the Super+D shortcut, say something — with a few “um”s — and release. Double-tap it for hands-free; press it once to "
         "stop. Change it in Settings → Keyboard → View and Customize Shortcuts.",
         "Sorvin works in every app — click into any text field, hold the Super+D shortcut, speak, release.", "Super+D"},
        {"GNOME 43, asking at each start", Way::gnomeCustomShortcut, "GNOME", {}, true,
         "Press your Sorvin shortcut anywhere, speak, press it again — clean text appears at your cursor.",
         "Press your Sorvin shortcut, say something — with a few “um”s — and press it again to insert. That is the custom shortcut "
         "you added on the key step, running sorvin --dictation-key toggle. GNOME asks for permission to type at each start of "
         "Sorvin.",
         "Sorvin works in every app — click into any text field, press your Sorvin shortcut, speak, press it again.", "Shortcut"},
        {"GNOME 47, keeping the consent", Way::gnomeCustomShortcut, "GNOME", {}, false,
         "Press your Sorvin shortcut anywhere, speak, press it again — clean text appears at your cursor.",
         "Press your Sorvin shortcut, say something — with a few “um”s — and press it again to insert. That is the custom shortcut "
         "you added on the key step, running sorvin --dictation-key toggle.",
         "Sorvin works in every app — click into any text field, press your Sorvin shortcut, speak, press it again.", "Shortcut"},
        {"sway", Way::compositorBindings, "sway", {}, false,
         "Hold the Right Ctrl key anywhere, speak, release — clean text appears at your cursor.",
         "Hold Right Ctrl, say something — with a few “um”s — and release. Double-tap Right Ctrl for hands-free; press it once to "
         "stop. The key reaches Sorvin through the two lines of the key step in ~/.config/sway/config.",
         "Sorvin works in every app — click into any text field, hold Right Ctrl, speak, release.", "Right Ctrl"},
    };
    // Pocketsphinx hears no pauses: the last page promises no paragraphs.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No case changes the dictation key, so Right Ctrl appears for the ways that use a real
        // key, while the shortcut ways must not name it at all.
        rig.keyGuide.guide.way = c.way;
        rig.keyGuide.guide.desktop = QString::fromLatin1(c.desktop);
        rig.keyGuide.guide.asksConsentAtEachStart = c.consentAtEachStart;
        rig.keyGuide.boundTrigger = [&c] { return c.trigger; };
        // Built after the guide is filled in, since the guide holds plain values that announce no
        // change, and so that each case starts at the welcome page.
        view = rig.makeView();
        EXPECT_EQ(page<WelcomePage>()->subtitle()->text(), QString::fromUtf8(c.welcome));
        // The pages are visited in list order, because goTo() cannot go back within a case.
        goTo(S::dictationKey);
        EXPECT_EQ(page<DictationKeyPage>()->keyPhrase()->capLabel(), QString::fromUtf8(c.cap));
        goTo(S::tryDictation);
        EXPECT_EQ(page<TryDictationPage>()->subtitle()->text(), QString::fromUtf8(c.tryIt));
        EXPECT_EQ(page<TryDictationPage>()->keyPhrase()->capLabel(), QString::fromUtf8(c.cap));
        goTo(S::allSet);
        EXPECT_EQ(page<AllSetPage>()->subtitle()->text(), QString::fromUtf8(c.allSet));
    }
}

TEST_F(OnboardingViewTest, FnIsNamedAsUnavailableAndChangeOpensTheShortcutsSheet)
{
    show();
    goTo(S::dictationKey);
    auto *key = page<DictationKeyPage>();
    EXPECT_TRUE(key->unavailableBadge()->isHidden());
    rig.settings->dictationKey = DictationKey::fn;
    // The key page is already open: the badge and the cap must follow the setting without the page
    // being left.
    settle();
    EXPECT_FALSE(key->unavailableBadge()->isHidden());
    EXPECT_EQ(key->keyPhrase()->capLabel(), QStringLiteral("fn"));

    key->changeButton()->click();
    // The second click comes while the first sheet is open and must not make another one.
    key->changeButton()->click();
    EXPECT_EQ(rig.sheetsMade, 1) << "one sheet at a time";
    EXPECT_TRUE(view->showingShortcuts());
    // Found as a child of the view, which shows that the sheet was given the view's widget tree as
    // its parent.
    auto *sheet = view->findChild<ShortcutsSheet *>();
    ASSERT_NE(sheet, nullptr);
    // Changed while the sheet is open, so both the sheet and the page beneath it have to follow:
    // the sheet is read now, the page after closing.
    rig.settings->dictationKey = DictationKey::leftControl;  // recorded in the sheet
    settle();
    EXPECT_EQ(sheet->doubleTapKeycap()->label(), QStringLiteral("Left Ctrl"));
    sheet->closeButton()->click();
    // Lets the closing run to its end before the view is asked whether a sheet is still showing.
    settle();
    EXPECT_FALSE(view->showingShortcuts());
    EXPECT_EQ(view->flow().step(), S::dictationKey);
    EXPECT_EQ(key->keyPhrase()->capLabel(), QStringLiteral("Left Ctrl"));
    EXPECT_TRUE(key->unavailableBadge()->isHidden());
}

// The page first opens without focus and takes it 0.3 seconds later on the virtual clock. The
// placeholder depends on the text and not on the focus: it is still visible once the editor is
// focused, goes with the first text and returns when the field is cleared.
TEST_F(OnboardingViewTest, TheTryItEditorIsFocusedShortlyAfterThePageOpensAndKeepsItsText)
{
    show();
    goTo(S::tryDictation);
    auto *tryIt = page<TryDictationPage>();
    EXPECT_FALSE(tryIt->editorLooksFocused());
    EXPECT_TRUE(tryIt->warningCaption()->isHidden()) << "English on the system engine is ready";
    rig.clock.advanceSeconds(0.3);
    EXPECT_TRUE(view->tryFieldFocused());
    EXPECT_TRUE(tryIt->editorLooksFocused());

    EXPECT_FALSE(tryIt->placeholder()->isHidden());
    tryIt->editor()->insertPlainText(QStringLiteral("so um this works"));
    EXPECT_TRUE(tryIt->placeholder()->isHidden());
    view->back();
    view->advance();
    // Fetched again after leaving and coming back; the text has to outlast the visit to the other
    // page.
    tryIt = page<TryDictationPage>();
    EXPECT_EQ(tryIt->editor()->toPlainText(), QStringLiteral("so um this works"));
    tryIt->editor()->clear();
    EXPECT_FALSE(tryIt->placeholder()->isHidden());
}

// One caption has room for one warning. If either permission is missing, that text wins whatever
// the models' state; the third case lacks both the microphone and the models and still names the
// permissions. The models are named only when both permissions are there.
TEST(TryDictationWarning, PermissionsComeBeforeTheModels)
{
    struct Case {
        bool mic, ax, backend;
        std::optional<QString> warning;
    };
    const QString permissions = QStringLiteral("Some permissions are still missing — dictation won't work until they are granted.");
    const QString models = QStringLiteral("The speech models aren't installed yet — go back a step to download them.");
    const Case cases[] = {
        {true, true, true, std::nullopt}, {true, true, false, models},      {false, true, false, permissions},
        {true, false, true, permissions}, {false, false, true, permissions},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TryDictationPage::warning(c.mic, c.ax, c.backend), c.warning) << c.mic << c.ax << c.backend;
}

TEST_F(OnboardingViewTest, TheTryItWarningFollowsTheModelsDownloadedMeanwhile)
{
    // Swedish is not covered by the system engine, and the rig starts with no model on disk, so
    // the warning shows at first.
    rig.settings->dictationLanguages = {DictationLanguage::swedish};
    settle();
    show();
    goTo(S::tryDictation);
    EXPECT_EQ(page<TryDictationPage>()->warningCaption()->text(),
              QStringLiteral("The speech models aren't installed yet — go back a step to download them."));
    // KB-Whisper arrives on disk (from the settings window); showing the page again counts it.
    const QDir folder(rig.kbWhisper->modelFolder());
    // The folder has to exist before the files can be opened for writing. Empty files are enough
    // for the model to count as present.
    QDir().mkpath(folder.path());
    for (const char *name : {"config.json", "model.safetensors", "tokenizer.json"})
        QFile(folder.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    // Files appearing on disk send no signal. Opening the page again makes it look, and settling
    // lets that check end before the caption is read.
    view->back();
    view->advance();
    settle();
    EXPECT_TRUE(page<TryDictationPage>()->warningCaption()->isHidden());
}

TEST_F(OnboardingViewTest, TheLocalModelAreaFollowsTheServiceAndOnlyTheSelectedCardShowsAStatus)
{
    show();
    goTo(S::cleanupModel);
    auto *models = page<CleanupModelPage>();
    // A card without a status has no extra widget at all, so null is the expected value and not an
    // empty area.
    EXPECT_EQ(models->card(CleanupBackend::systemModel)->extra(), nullptr);
    ASSERT_NE(models->downloadButton(), nullptr);
    EXPECT_EQ(models->downloadButton()->text(), QStringLiteral("Download Qwen3 4B (≈ 2.3 GB)"));
    EXPECT_TRUE(shownTexts(*models).contains(QStringLiteral("One-time download from Hugging Face. Until it is installed, "
                                                            "dictations paste without cleanup.")));
    EXPECT_FALSE(shownTexts(*models).join(u' ').contains(QStringLiteral("faster")))
        << "faster than a system model there is none of";
    // The hub set to a mirror: the text names the host in use.
    rig.localModel.host = QStringLiteral("models.example.org");
    // The host is a plain field of the double, so the page has to be opened anew to read it, and
    // its pointer fetched again.
    view->back();
    view->advance();
    models = page<CleanupModelPage>();
    EXPECT_TRUE(shownTexts(*models).join(u' ').contains(QStringLiteral("One-time download from models.example.org.")));

    // How far, of the bytes listed for this download (some files may be on disk already): the
    // percentage alone until the listing is in.
    rig.localModelCleanup->downloadProgress = 0.0;
    settle();
    ASSERT_NE(models->progressBar(), nullptr);
    EXPECT_EQ(models->progressCaption()->text(), QStringLiteral("Downloading… 0%"));
    rig.localModelCleanup->downloadSize = 2'000'000'000;
    // A quarter of 2,000,000,000 bytes is 500,000,000, hence 0.5 of 2.0 GB and 25%.
    rig.localModelCleanup->downloadProgress = 0.25;
    settle();
    EXPECT_DOUBLE_EQ(models->progressBar()->fraction(), 0.25);
    EXPECT_EQ(models->progressCaption()->text(), QStringLiteral("Downloading… 0.5 of 2.0 GB · 25%"));
    rig.localModelCleanup->downloadProgress = 0.5;
    settle();
    EXPECT_EQ(models->progressCaption()->text(), QStringLiteral("Downloading… 1.0 of 2.0 GB · 50%"));

    // A system model stored earlier (there is none on this desktop) shows, faded, until the
    // local model is chosen; it cannot be chosen back.
    rig.settings->cleanupBackend = CleanupBackend::systemModel;
    settle();
    // The progress bar belongs to the local model's card and leaves with its selection, although
    // the service still holds a progress of 0.5.
    EXPECT_EQ(models->progressBar(), nullptr);
    EXPECT_EQ(models->card(CleanupBackend::localModel)->extra(), nullptr);
    EXPECT_EQ(models->card(CleanupBackend::systemModel)->extra(), nullptr) << "its card already says why";
    clickBlankEnd(models->card(CleanupBackend::localModel)->row());
    settle();
    ASSERT_NE(models->progressBar(), nullptr);
    // The fraction lives in the service, so choosing the card again brings back the same 0.5
    // rather than a new start.
    EXPECT_DOUBLE_EQ(models->progressBar()->fraction(), 0.5);

    // Already on disk when the page shows: installed at once, without a click.
    rig.localModelCleanup->downloadProgress = std::nullopt;
    QDir().mkpath(rig.localModelCleanup->modelDirectory());
    for (const char *name : {"config.json", "tokenizer.json", "model.safetensors"})
        QFile(rig.localModelCleanup->modelDirectory() + QLatin1Char('/') + QLatin1String(name)).open(QIODevice::WriteOnly);
    // The files came without a signal, so the page is left and opened again to have the folder
    // looked at.
    view->back();
    view->advance();
    settle();
    models = page<CleanupModelPage>();
    EXPECT_EQ(models->downloadButton(), nullptr);
    auto *badge = models->card(CleanupBackend::localModel)->extra()->findChild<StatusBadge *>();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->shownText(), QStringLiteral("Qwen3 4B model installed"));

    // On disk but not loading: the page says why and offers the download that replaces it.
    rig.localModelCleanup->damage = QStringLiteral("model.safetensors is cut short.");
    settle();
    ASSERT_NE(models->downloadButton(), nullptr);
    EXPECT_EQ(models->downloadButton()->text(), QStringLiteral("Download again"));
    EXPECT_TRUE(shownTexts(*models).join(u' ').contains(QStringLiteral("can't be loaded: model.safetensors is cut short.")));
}

TEST_F(OnboardingViewTest, TheSystemModelIsShownWithWhyItCannotRunAndCannotBeChosen)
{
    show();
    goTo(S::cleanupModel);
    OptionCard *system = page<CleanupModelPage>()->card(CleanupBackend::systemModel);
    EXPECT_FALSE(system->isAvailable());
    // value(0) gives null for an empty list, so a card without a detail text fails the next check
    // instead of reading past the end.
    auto *detail = system->row()->findChildren<WrappedText *>().value(0);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->text(), QStringLiteral("Not available: Linux has no system language model."));
    clickBlankEnd(system->row());
    settle();
    // The click must change neither the stored choice nor the card's look; both are compared,
    // since one could change without the other.
    EXPECT_EQ(rig.settings->cleanupBackend.get(), CleanupBackend::localModel);
    EXPECT_FALSE(system->isSelected());

    // Where a system model can run, it is chosen like any other.
    rig.systemModel.availabilityValue = LanguageModelAvailability::availableNow();
    view->back();
    view->advance();
    system = page<CleanupModelPage>()->card(CleanupBackend::systemModel);
    EXPECT_TRUE(system->isAvailable());
    clickBlankEnd(system->row());
    settle();
    EXPECT_EQ(rig.settings->cleanupBackend.get(), CleanupBackend::systemModel);
}

TEST_F(OnboardingViewTest, TheLastPageShowsWhatTheChosenLevelTypes)
{
    // One spoken sentence at three levels: none keeps every word, low drops the filler at the
    // start, and medium also drops the repeated "can we".
    const std::pair<CleanupLevel, const char *> cases[] = {
        {CleanupLevel::none, "So, um, can we, can we move the meeting to Thursday?"},
        {CleanupLevel::low, "Can we, can we move the meeting to Thursday?"},
        {CleanupLevel::medium, "Can we move the meeting to Thursday?"},
    };
    goTo(S::allSet);
    for (const auto &[level, typed] : cases) {
        rig.settings->cleanupLevel = level;
        settle();
        // The step is compared on each pass because the list changes under the page. Level none
        // bounds the requested index 8 to 7; once low brings the ninth page back, the bounded 7
        // would be the model page, so staying on the closing page is not a matter of course.
        ASSERT_EQ(view->flow().step(), S::allSet);
        EXPECT_EQ(page<AllSetPage>()->typedText()->text(), QString::fromUtf8(typed));
    }
}

TEST_F(OnboardingViewTest, TheLastPagePromisesParagraphsAtPausesOnlyWhereTheEngineHearsPauses)
{
    goTo(S::allSet);
    // The condition for the rest of the test: with another engine in the plan, the missing promise
    // would prove nothing about Pocketsphinx.
    ASSERT_EQ(rig.plan->plan.get().backend, TranscriptionBackend::systemEngine) << "English alone on Pocketsphinx";
    EXPECT_FALSE(page<AllSetPage>()->subtitle()->text().contains(QStringLiteral("Pause for a beat")))
        << "Pocketsphinx gives no word timings";
}

TEST_F(OnboardingViewTest, ARunningLocalModelDownloadCanBeCancelledThereWithoutAnError)
{
    show();
    goTo(S::cleanupModel);
    auto *models = page<CleanupModelPage>();
    // Keeps the download from ending, so that there is still something to cancel when the button
    // appears.
    rig.localModel.holdDownloads = true;
    models->downloadButton()->click();
    settle();
    ASSERT_NE(models->cancelButton(), nullptr);
    models->cancelButton()->click();
    // One settle() may not be enough for the cancelled download to wind down, so settling is
    // repeated until the service clears its progress.
    ASSERT_TRUE(spinUntil([&] {
        settle();
        return !rig.localModelCleanup->downloadProgress.get();
    }));
    settle();
    // The area is back at its start: a download button, no cancel button, no error and nothing
    // installed.
    EXPECT_EQ(models->cancelButton(), nullptr);
    ASSERT_NE(models->downloadButton(), nullptr) << "the download can start again";
    EXPECT_FALSE(rig.localModelCleanup->lastError.get()) << "a cancel is no failure";
    EXPECT_FALSE(rig.localModelCleanup->isDownloaded.get());
}

TEST_F(OnboardingViewTest, AFailedLocalModelDownloadSaysWhyAndTheNextClickTriesAgain)
{
    show();
    goTo(S::cleanupModel);
    auto *models = page<CleanupModelPage>();
    // Looks through the card's extra area at each call, because its contents change with the
    // download's state. The error is told from the other texts by its colour, and null means that
    // no error is showing.
    auto errorLine = [&]() -> WrappedText * {
        for (auto *text : models->card(CleanupBackend::localModel)->extra()->findChildren<WrappedText *>())
            if (text->color() == Theme::destructive)
                return text;
        return nullptr;
    };
    rig.localModel.downloadError = QStringLiteral("The host was not found.");
    models->downloadButton()->click();
    settle();
    ASSERT_NE(models->downloadButton(), nullptr) << "the button is back";
    ASSERT_NE(errorLine(), nullptr);
    // Only the end is compared: the service may put its own words before the reason given by the
    // runtime.
    EXPECT_TRUE(errorLine()->text().endsWith(QStringLiteral("The host was not found."))) << errorLine()->text().toStdString();

    rig.localModel.downloadError.reset();
    // Holds the second try in mid-download, so that the cleared error and the progress bar can be
    // seen before it ends.
    rig.localModel.holdDownloads = true;
    models->downloadButton()->click();
    settle();
    EXPECT_EQ(models->downloadButton(), nullptr);
    EXPECT_NE(models->progressBar(), nullptr);
    EXPECT_EQ(errorLine(), nullptr) << "a new download clears the old error";
    // Lets the held download go on to its end; the loop below settles until the progress is gone.
    rig.localModel.release();
    ASSERT_TRUE(spinUntil([&] {
        settle();
        return !rig.localModelCleanup->downloadProgress.get();
    }));
    settle();
    // Looked up only now, since the status badge replaces the progress once the model is
    // installed.
    auto *badge = models->card(CleanupBackend::localModel)->extra()->findChild<StatusBadge *>();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->shownText(), QStringLiteral("Qwen3 4B model installed"));
}
