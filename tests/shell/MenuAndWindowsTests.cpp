// test-libs: sorvin_all
#include "dictation/AppSettings.h"
#include "pipeline/DictationController.h"
#include "platform/DesktopSettings.h"
#include "shell/AccessibilityRevokedView.h"
#include "shell/MenuBarMenu.h"
#include "shell/UpdateManager.h"
#include "shell/WindowLook.h"
#include "shell/WindowManager.h"
#include "support/FakeAccessibility.h"
#include "support/GoldenImage.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

using namespace sorvin;
using A = MenuEntry::Action;
using K = MenuEntry::Kind;

namespace {

// Flattens a menu to its titles, with "---" for a separator, so that a whole layout can be
// compared in one expectation. Submenus are left out.
std::vector<QString> titles(const std::vector<MenuEntry> &entries)
{
    std::vector<QString> out;
    for (const auto &e : entries)
        out.push_back(e.kind == K::separator ? QStringLiteral("---") : e.title);
    return out;
}

// Looks at the top level only and returns the first match, or null. The pointer leads into the
// given vector, so it must be fetched again after the entries are rebuilt.
const MenuEntry *find(const std::vector<MenuEntry> &entries, const QString &title)
{
    for (const auto &e : entries)
        if (e.title == title)
            return &e;
    return nullptr;
}

// The smallest healthy menu: one installed language that is also the active one, no notices and no
// updates. Tests copy it and change single fields, so each difference in the result comes from the
// field they set.
MenuInputs englishSystemEngine()
{
    MenuInputs in;
    in.plan = SpeechPlan::makeEnglishPlan(false, {SpeechLocale(QStringLiteral("en-US"))}, SpeechLocale(QStringLiteral("en-US")));
    in.installedLanguageLocales = {SpeechLocale(QStringLiteral("en-US"))};
    in.languageName = [](const SpeechLocale &) { return QStringLiteral("English"); };
    in.activeLocaleIdentifier = QStringLiteral("en-US");
    return in;
}

// Counts the requests and answers each with an error, so a view under test starts no real settings
// program.
struct NoPanel : DesktopSettings {
    int opened = 0;
    Status openAccessibilitySettings() override
    {
        ++opened;
        return Error::make(QStringLiteral("run gsettings …"));
    }
};

// Writes through pointers to the test's own variables, because the UpdateManager takes ownership
// of the updater and the test keeps no handle on it. The factory has to set all three pointers
// before handing it over.
struct FakeUpdater : UpdateManager::Updater {
    bool *checks;
    bool *downloads;
    int *checked;
    void setAutomaticallyChecksForUpdates(bool on) override { *checks = on; }
    void setAutomaticallyDownloadsUpdates(bool on) override { *downloads = on; }
    void checkForUpdates() override { ++*checked; }
};

}  // namespace

TEST(MenuBarMenu, IconPrecedence)
{
    // Taken from the controller because the tooltip depends on the wording: this notice gets the
    // one about the missing permission, another notice only "dictation off".
    const QString revoked = DictationController::accessibilityRevokedNotice();
    const QString tapFailed = QStringLiteral("Dictation is off — the X server has no XInput extension");
    struct Case {
        bool recording, working, paused;
        std::optional<QString> notice;
        const char *symbol;
        const char *tooltip;
    };
    // Rows with two states set fix the order: a notice beats recording, and paused beats working.
    const std::vector<Case> cases = {
        {true, false, false, revoked, "exclamationmark.triangle", "Sorvin (dictation off — Accessibility permission missing)"},
        {false, false, false, tapFailed, "exclamationmark.triangle", "Sorvin (dictation off)"},
        {false, false, true, {}, "mic.slash", "Sorvin (paused)"},
        {false, true, true, {}, "mic.slash", "Sorvin (paused)"},
        {false, true, false, {}, "waveform", "Sorvin (working)"},
        {false, false, false, {}, "MenuBarIcon", "Sorvin"},
        {true, false, false, {}, "mic.fill", "Sorvin (recording)"},
    };
    for (const auto &c : cases) {
        const MenuIcon icon = MenuBarMenu::iconFor(c.recording, c.working, c.paused, c.notice);
        EXPECT_EQ(icon.symbol, QString::fromLatin1(c.symbol));
        // The tooltips hold a dash outside Latin-1, so they are decoded as UTF-8, unlike the plain
        // ASCII symbol names.
        EXPECT_EQ(icon.description, QString::fromUtf8(c.tooltip));
    }
}

TEST(MenuBarMenu, LayoutWithoutNoticesOrUpdates)
{
    const auto entries = MenuBarMenu::build(englishSystemEngine());
    // Comparing the full list also proves that no separator is doubled or left at an end, and that
    // there is no update entry while updates are not configured.
    EXPECT_EQ(titles(entries), (std::vector<QString>{"Language", "---", "Microphone", "---", "Pause Sorvin", "---",
                                                     "History…", "Setup Guide…", "---", "Settings…", "---", "Quit Sorvin"}));
    const MenuEntry *language = find(entries, QStringLiteral("Language"));
    // An assertion and not an expectation, since the lines below index the first entry.
    ASSERT_EQ(language->submenu.size(), 1u);
    EXPECT_TRUE(language->submenu[0].checked);
    // The entry carries the locale identifier, not the "English" shown to the user.
    EXPECT_EQ(language->submenu[0].represented, QStringLiteral("en-US"));
}

TEST(MenuBarMenu, NoticesProblemsAndChoices)
{
    // These inputs build up from step to step, so the indexes shift: the clean-up notice starts at
    // 0 and moves to 2 once the accessibility and failure notices stand before it.
    MenuInputs in = englishSystemEngine();
    in.cleanupUnavailableNotice = QStringLiteral("No language model");
    auto entries = MenuBarMenu::build(in);
    EXPECT_EQ(entries[0].title, QStringLiteral("No language model"));
    EXPECT_FALSE(entries[0].enabled);
    // One separator closes the block of notices, however many there are: at index 1 here, at 4
    // once all four are set.
    EXPECT_EQ(entries[1].kind, K::separator);

    in.accessibilityNotice = QStringLiteral("Dictation is off — Accessibility permission was revoked");
    in.lastFailureNotice = QStringLiteral("No microphone available.");
    entries = MenuBarMenu::build(in);
    EXPECT_EQ(entries[0].action, A::openAccessibilityHelp);
    EXPECT_EQ(entries[1].title, QStringLiteral("No microphone available.")) << "failure before clean-up notice";
    EXPECT_FALSE(entries[1].enabled);
    // A key tap that cannot run is no matter for the Accessibility window.
    in.accessibilityNotice = QStringLiteral("Dictation is off — the X server has no XInput extension");
    entries = MenuBarMenu::build(in);
    EXPECT_EQ(entries[0].title, *in.accessibilityNotice);
    // Only the text of the field has changed since the last build, so the wording alone decides
    // whether the entry can be clicked.
    EXPECT_EQ(entries[0].action, A::none);
    EXPECT_FALSE(entries[0].enabled);
    in.accessibilityNotice = DictationController::accessibilityRevokedNotice();

    // Notices and problems that name the Languages pane open the window there.
    in.lastFailureNotice = QStringLiteral("The Parakeet model is not downloaded — get it in Settings → Languages.");
    entries = MenuBarMenu::build(in);
    // The same field gave a disabled entry above; naming the pane in the text is what turns it
    // into a link.
    EXPECT_EQ(entries[1].action, A::openLanguageSettings);
    EXPECT_TRUE(entries[1].enabled);
    in.cleanupUnavailableNotice = QStringLiteral("The Qwen3 4B model is not downloaded — get it in Settings → Cleanup → Model.");
    entries = MenuBarMenu::build(in);
    EXPECT_EQ(entries[2].action, A::openCleanupModelSettings);
    in.cleanupUnavailableNotice = QStringLiteral("No language model");

    in.storeNotice = QStringLiteral("History is kept for this session only: Sorvin cannot save to its store");
    entries = MenuBarMenu::build(in);
    // The store notice comes last, after accessibility, failure and clean-up.
    EXPECT_EQ(entries[3].title, *in.storeNotice);
    EXPECT_FALSE(entries[3].enabled);
    EXPECT_EQ(entries[4].kind, K::separator);

    in = englishSystemEngine();
    // A plan without languages puts a warning at the top and drops the Language submenu, which
    // would have nothing to offer.
    in.plan = SpeechPlan::make({}, false, false, {}, SpeechLocale(QStringLiteral("en-US")));
    entries = MenuBarMenu::build(in);
    EXPECT_EQ(entries[0].title, QStringLiteral("⚠ No dictation language selected — open Settings"));
    EXPECT_EQ(entries[0].action, A::openLanguageSettings);
    EXPECT_FALSE(find(entries, QStringLiteral("Language")));

    in = englishSystemEngine();
    // This identifier matches none of the devices listed below, as when the chosen microphone has
    // been pulled out.
    in.preferredInputUID = QStringLiteral("unplugged");
    in.systemDefaultInput = AudioInputDevice{QStringLiteral("alsa_input.pci"), QStringLiteral("Built-in Audio")};
    in.inputDevices = {*in.systemDefaultInput};
    in.updatesConfigured = true;
    in.isPaused = true;
    entries = MenuBarMenu::build(in);
    const MenuEntry *mic = find(entries, QStringLiteral("Microphone"));
    EXPECT_EQ(mic->submenu[0].title, QStringLiteral("System Default (Built-in Audio)"));
    // The loop includes the System Default entry: the menu must not suggest that the user chose
    // it.
    for (const auto &e : mic->submenu)
        EXPECT_FALSE(e.checked) << "a chosen microphone that is gone checks nothing";
    EXPECT_TRUE(find(entries, QStringLiteral("Check for Updates…")));
    // The paused state swaps the title of the entry that otherwise reads "Pause Sorvin".
    EXPECT_TRUE(find(entries, QStringLiteral("Resume Sorvin")));
}

TEST(WindowManager, OpensOnceAndForgets)
{
    WindowManager windows;
    int made = 0;
    // Runs only when the manager holds no window under the name, so the counter tells a new window
    // from a reused one.
    auto make = [&] {
        ++made;
        return new QWidget();
    };
    QWidget *first = windows.showOrCreate(QStringLiteral("settings"), make);
    // The factory returns a bare QWidget, so the light palette must come from the manager.
    EXPECT_EQ(first->palette().color(QPalette::Window), QColor(250, 248, 243)) << "every window is light";
    // Closing only hides the window: the next call returns the same pointer and the factory does
    // not run again.
    first->close();
    QWidget *again = windows.showOrCreate(QStringLiteral("settings"), make);
    EXPECT_EQ(first, again);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(again->isVisible());
    // Unlike a plain close, this drops the entry, so the next request builds a second window.
    windows.closeAndForget(QStringLiteral("settings"));
    EXPECT_FALSE(windows.contains(QStringLiteral("settings")));
    windows.showOrCreate(QStringLiteral("settings"), make);
    EXPECT_EQ(made, 2);
}

TEST(AccessibilityRevokedView, PollsOnceASecondAndReportsTheReturn)
{
    // Ten seconds of polling pass below by advancing this clock, without a real wait.
    test::VirtualClock clock;
    test::FakeAccessibility accessibility;
    accessibility.trusted = false;
    NoPanel panel;
    int granted = 0;
    AccessibilityRevokedView view(accessibility, panel, [&] { ++granted; });
    view.show();
    EXPECT_EQ(view.statusText(), QStringLiteral("Accessibility not enabled yet"));
    clock.advanceSeconds(3);
    EXPECT_EQ(granted, 0);
    accessibility.trusted = true;
    // A single second is enough for the next poll to notice the change.
    clock.advanceSeconds(1);
    EXPECT_EQ(granted, 1);
    EXPECT_EQ(view.statusText(), QStringLiteral("Accessibility enabled"));
    clock.advanceSeconds(5);
    // The callback answers the change from untrusted to trusted, not each poll that finds trust:
    // five more seconds leave the count at 1.
    EXPECT_EQ(granted, 1) << "once per change";
    accessibility.trusted = false;
    clock.advanceSeconds(1);
    // Losing the permission again updates the state but does not call back.
    EXPECT_FALSE(view.granted());
    EXPECT_EQ(granted, 1);
}

TEST(AccessibilityRevokedViewGolden, PendingAndGranted)
{
    test::FakeAccessibility accessibility;
    accessibility.trusted = false;
    NoPanel panel;
    for (bool trusted : {false, true}) {
        // Set before the view is built, so each picture shows the state the view starts with and
        // needs no poll.
        accessibility.trusted = trusted;
        AccessibilityRevokedView view(accessibility, panel, [] {});
        // No WindowManager is involved here, so the look is applied by hand.
        WindowLook::apply(&view);
        EXPECT_TRUE(test::matchesGolden(test::grabWidget(view, QSize(460, 400)),
                                        trusted ? QStringLiteral("shell/golden/accessibility-granted")
                                                : QStringLiteral("shell/golden/accessibility-pending")));
    }
}

TEST(UpdateManager, OnlyAConfiguredBuildEverMakesAnUpdater)
{
    test::VirtualClock clock;
    MemoryUserDefaults defaults;
    AppSettings settings(defaults, SystemLocale{{QStringLiteral("en-US")}, QStringLiteral("en-US")});
    settings.updateChecksEnabled = true;
    // The download flag starts as true on purpose: it can only turn false if the manager switches
    // automatic downloads off explicitly.
    bool checks = false, downloads = true;
    int checked = 0, made = 0;
    auto factory = [&]() -> std::unique_ptr<UpdateManager::Updater> {
        ++made;
        auto u = std::make_unique<FakeUpdater>();
        u->checks = &checks;
        u->downloads = &downloads;
        u->checked = &checked;
        return u;
    };
    // A key made of white space counts as no key, even though the lookup does return a value.
    // Automatic checks are on at this point, and still neither construction nor an explicit check
    // makes an updater.
    for (const char *key : {"", "   \n"}) {
        UpdateManager unconfigured(settings, [key](const QString &) { return std::optional(QString::fromLatin1(key)); }, factory);
        unconfigured.checkForUpdates();
        EXPECT_FALSE(unconfigured.hasUpdater());
    }
    UpdateManager none(settings, [](const QString &) { return std::optional<QString>(); }, factory);
    EXPECT_FALSE(none.isConfigured());
    EXPECT_EQ(made, 0);

    settings.updateChecksEnabled = false;
    UpdateManager configured(settings, [](const QString &) { return std::optional(QStringLiteral("key")); }, factory);
    EXPECT_FALSE(configured.hasUpdater()) << "automatic checks off: no updater until asked";
    // Asking by hand creates the updater on demand and passes the request on, while automatic
    // checks stay off.
    configured.checkForUpdates();
    EXPECT_TRUE(configured.hasUpdater());
    EXPECT_EQ(checked, 1);
    EXPECT_FALSE(checks);
    EXPECT_FALSE(downloads) << "never downloads by itself";
    settings.updateChecksEnabled = true;
    // The changed setting reaches the updater through queued work, which has to run before the
    // flag is read.
    clock.runUntilIdle();
    EXPECT_TRUE(checks);
    // The existing updater was adjusted, not replaced by a new one.
    EXPECT_EQ(made, 1);
}
