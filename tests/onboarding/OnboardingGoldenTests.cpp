// Every page of the first-run window and its states, as golden images.

#include "onboarding/OnboardingRig.h"
#include "onboarding/TryDictationPage.h"
#include "support/GoldenImage.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;
using Lang = DictationLanguage;

namespace {

// Draws the first-run window once for each named case and compares the picture with the golden
// image of that name. A case prepares its rig before the view is built, the view is advanced to
// the wanted page, and a second hook may then act on the page already shown. Each case has its own
// rig and view, so no setting, file or clock time carries over to the next. The virtual clock is
// run until idle before the picture, so that pending work is not caught halfway.
const QSize kWindow(OnboardingView::kWidth, OnboardingView::kHeight);

struct Case {
    const char *name;
    OnboardingStep step;
    // Runs before the view exists, so the pages are built from the changed rig. The empty default
    // lets a case leave it out; calling an empty std::function would throw.
    std::function<void(OnboardingRig &)> state = [](OnboardingRig &) {};
    // Runs after the window has been drawn once, for states that only a page on screen can reach,
    // such as the focused editor.
    std::function<void(OnboardingRig &, OnboardingView &)> shown = [](OnboardingRig &, OnboardingView &) {};
};

// Only moves forward. Ten tries exceed the nine pages, so a step missing from the list, such as
// the model page at level none, ends the loop; the caller must then compare the step itself.
void goTo(OnboardingView &view, OnboardingStep step)
{
    for (int i = 0; i < 10 && view.flow().step() != step; ++i)
        view.advance();
}

}  // namespace

namespace {

// The key ways of KDE's portal (a shortcut bound) and of GNOME 43 (a custom shortcut, the
// consent asked at each start).
void onKdeShortcut(OnboardingRig &r)
{
    r.keyGuide.guide.way = KeyGuide::Way::desktopShortcut;
    r.keyGuide.guide.desktop = QStringLiteral("KDE");
    r.keyGuide.boundTrigger = [] { return QStringLiteral("Ctrl+Alt+D"); };
    r.keyGuide.openSettings = [](KeyGuide::SettingsPage) { return Status::success(); };
    // Drops the callback, so no key press is ever reported and the picture shows the page as it
    // stands before one.
    r.keyGuide.waitForPress = [](std::function<void()>) {};
}

// Leaves boundTrigger unset, unlike the KDE state: here the user adds the shortcut, so there is no
// trigger text from the desktop to show.
void onGnome43(OnboardingRig &r)
{
    r.keyGuide.guide.way = KeyGuide::Way::gnomeCustomShortcut;
    r.keyGuide.guide.desktop = QStringLiteral("GNOME");
    r.keyGuide.guide.asksConsentAtEachStart = true;
    r.keyGuide.openSettings = [](KeyGuide::SettingsPage) { return Status::success(); };
    r.keyGuide.waitForPress = [](std::function<void()>) {};
}

}  // namespace

TEST(OnboardingGolden, EveryPageAndState)
{
    const std::vector<Case> cases = {
        {"welcome", OnboardingStep::welcome},
        {"welcome-wayland", OnboardingStep::welcome, [](OnboardingRig &r) { r.session.value = DesktopSession::Kind::wayland; }},
        {"microphone-granted", OnboardingStep::microphone},
        {"microphone-pending", OnboardingStep::microphone,
         [](OnboardingRig &r) { r.microphone.value = MicrophoneAccess::Status::notDetermined; }},
        {"accessibility-granted", OnboardingStep::accessibility},
        {"accessibility-pending", OnboardingStep::accessibility, [](OnboardingRig &r) { r.accessibilitySwitch.on = false; }},
        {"key", OnboardingStep::dictationKey},
        {"key-fn", OnboardingStep::dictationKey, [](OnboardingRig &r) { r.settings->dictationKey = DictationKey::fn; }},
        {"key-super", OnboardingStep::dictationKey,
         [](OnboardingRig &r) { r.settings->dictationKey = DictationKey::rightCommand; }},
        {"key-sway", OnboardingStep::dictationKey,
         [](OnboardingRig &r) {
             // Of the three ways set up here, this one gets no openSettings function; the other
             // two provide one that succeeds.
             r.keyGuide.guide.way = KeyGuide::Way::compositorBindings;
             r.keyGuide.guide.desktop = QStringLiteral("sway");
             r.keyGuide.waitForPress = [](std::function<void()>) {};
         }},
        {"key-kde-shortcut", OnboardingStep::dictationKey, onKdeShortcut},
        {"key-gnome-custom-shortcut", OnboardingStep::dictationKey, onGnome43},
        {"languages-english", OnboardingStep::languages},
        {"languages-none", OnboardingStep::languages, [](OnboardingRig &r) { r.settings->dictationLanguages = std::vector<Lang>{}; }},
        {"languages-models-missing", OnboardingStep::languages,
         [](OnboardingRig &r) { r.settings->dictationLanguages = {Lang::swedish, Lang::english}; }},
        {"languages-downloading", OnboardingStep::languages,
         [](OnboardingRig &r) {
             // The progress values are written straight into the plan and the service, so no
             // download runs and the picture stands still. A fraction of 0.4 of these
             // 2,480,000,000 bytes is 992,000,000.
             r.settings->dictationLanguages = {Lang::swedish, Lang::english};
             r.plan->isDownloadingMissing = true;
             r.parakeetService->downloadSize = 2'480'000'000;
             r.parakeetService->downloadProgress = 0.4;
         }},
        {"languages-failed", OnboardingStep::languages,
         [](OnboardingRig &r) {
             r.settings->dictationLanguages = {Lang::swedish, Lang::english};
             r.parakeetService->lastError = QStringLiteral("Could not download the Parakeet model: The host was not found.");
         }},
        {"languages-installed", OnboardingStep::languages,
         [](OnboardingRig &r) {
             r.settings->dictationLanguages = {Lang::swedish, Lang::english};
             // The two models become installed in different ways: a flag on the scripted Parakeet
             // runtime, and files in the model folder for KB-Whisper. Empty files are enough. The
             // folder must be made first, because opening a QFile for writing does not create
             // directories.
             r.parakeet.onDisk = true;
             QDir().mkpath(r.kbWhisper->modelFolder());
             for (const char *name : {"config.json", "model.safetensors", "tokenizer.json"})
                 QFile(QDir(r.kbWhisper->modelFolder()).filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
             // The files appear without any signal, so the plan has to be told to look again.
             r.plan->refresh();
         }},
        {"try", OnboardingStep::tryDictation},
        {"try-focused-with-text", OnboardingStep::tryDictation, [](OnboardingRig &) {},
         [](OnboardingRig &r, OnboardingView &v) {
             // Needs the page on screen, so it cannot be done in the state hook. The text is set
             // after the focus, and the picture shows both.
             r.clock.advanceSeconds(0.3);  // the field takes the focus by itself
             dynamic_cast<TryDictationPage *>(v.page())->editor()->setPlainText(QStringLiteral("So can we move the meeting to Thursday?"));
         }},
        {"try-kde-shortcut", OnboardingStep::tryDictation, onKdeShortcut},
        {"try-gnome-custom-shortcut", OnboardingStep::tryDictation, onGnome43},
        {"try-no-models", OnboardingStep::tryDictation,
         [](OnboardingRig &r) { r.settings->dictationLanguages = {Lang::swedish}; }},
        {"try-no-permission", OnboardingStep::tryDictation, [](OnboardingRig &r) { r.accessibility.trusted = false; }},
        {"cleanup-low", OnboardingStep::cleanup},
        {"cleanup-none", OnboardingStep::cleanup, [](OnboardingRig &r) { r.settings->cleanupLevel = CleanupLevel::none; }},
        {"model-not-installed", OnboardingStep::cleanupModel},
        {"model-downloading", OnboardingStep::cleanupModel,
         [](OnboardingRig &r) {
             // Here 0.35 of 2,260,000,000 bytes is 791,000,000.
             r.localModelCleanup->downloadSize = 2'260'000'000;
             r.localModelCleanup->downloadProgress = 0.35;
         }},
        {"model-failed", OnboardingStep::cleanupModel,
         [](OnboardingRig &r) {
             r.localModelCleanup->lastError = QStringLiteral("Could not download the Qwen3 4B model: The host was not found.");
         }},
        {"model-system", OnboardingStep::cleanupModel,
         [](OnboardingRig &r) { r.settings->cleanupBackend = CleanupBackend::systemModel; }},
        {"all-set", OnboardingStep::allSet},
        {"all-set-no-permission", OnboardingStep::allSet, [](OnboardingRig &r) { r.accessibility.trusted = false; }},
        {"all-set-no-tray", OnboardingStep::allSet, [](OnboardingRig &r) { r.trayShown = false; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OnboardingRig rig;
        // Set before the case's own state, so that a case about languages can replace it.
        rig.settings->dictationLanguages = {Lang::english};
        c.state(rig);
        // Lets the work started by the changed settings end before the pages read them.
        rig.clock.runUntilIdle();
        auto view = rig.makeView();
        goTo(*view, c.step);
        // Stops at a page that was not reached, rather than comparing the wrong page with the
        // golden image.
        ASSERT_EQ(view->flow().step(), c.step);
        // This first picture is thrown away. Drawing shows the window and lays it out, which may
        // queue more work; that is run next, and only the second picture is compared.
        grabWidget(*view, kWindow);
        rig.clock.runUntilIdle();
        c.shown(rig, *view);
        EXPECT_TRUE(matchesGolden(grabWidget(*view, kWindow), QStringLiteral("onboarding/golden/") + QLatin1String(c.name)));
    }
}
