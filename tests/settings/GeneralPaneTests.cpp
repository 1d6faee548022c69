/*
 * Tests the general settings page against a SettingsRig whose microphones, login item and settings
 * the tests control. A test usually prepares the rig, calls makePane, works the page's controls
 * and then checks the widgets together with the setting, file or login item behind them. One test
 * swaps in the real autostart login item and another goes through the shortcuts sheet to its key
 * recorder. The last two compare the drawn page with golden images, and check that the comparison
 * itself is neither too strict nor too loose.
 */
#include "platform/linux/xdg/XdgAutostartLoginItem.h"
#include "settings/CaptionText.h"
#include "settings/DictationKeyRecorder.h"
#include "settings/GeneralPane.h"
#include "settings/PaneWindow.h"
#include "settings/SettingsRig.h"
#include "shell/Styles.h"
#include "shell/Theme.h"
#include "shell/WindowLook.h"
#include "shell/WrappedText.h"
#include "support/GoldenImage.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

using namespace sorvin;
using namespace sorvin::test;

namespace {

// One size for every page drawn here; the golden images depend on it.
const QSize kPage(695, 600);
const AudioInputSource kDesk{QStringLiteral("alsa_input.desk"), QStringLiteral("Desk Mic"), 1};
const AudioInputSource kHeadset{QStringLiteral("bluez_input.headset"), QStringLiteral("Headset"), 1};

using Window = PaneWindow<GeneralPane>;

// Holds the rig and the current window. Prepare the rig first, because makePane builds the page
// from the services as they are at that moment.
struct GeneralPaneTest : ::testing::Test {
    SettingsRig rig;
    std::unique_ptr<Window> window;

    // Replaces the window on every call, so a pane pointer from an earlier call must not be used
    // afterwards. Take the new return value or window->pane.
    GeneralPane *makePane()
    {
        PaneServices services = rig.services();
        m_services = std::make_unique<PaneServices>(services);
        window = std::make_unique<Window>(*m_services);
        // Drawing once gives the page its real size and layout before a test looks at it; the
        // image itself is dropped.
        grabWidget(*window, kPage);
        return window->pane;
    }
    // The page of the "general" golden: two microphones, right Alt, launching at login.
    void makeGoldenPage()
    {
        rig.audioInput.devices = {kDesk, kHeadset};
        rig.audioInput.defaultDevice = kDesk;
        rig.settings->dictationKey = DictationKey::rightOption;
        rig.loginItem.enabled = true;
        makePane();
    }
    // Delivers what has been posted so far, which is enough for a queued redraw, without running
    // an event loop.
    static void settle() { QCoreApplication::sendPostedEvents(); }
    // Fills the menu first, since its entries are made on demand. The checked argument is written
    // only when an entry is marked; with none marked it keeps its old value, so pass an empty
    // string to detect that.
    QStringList menuEntries(GeneralPane *pane, QString *checked = nullptr)
    {
        pane->fillMicrophoneMenu();
        QStringList out;
        for (QAction *action : pane->microphoneMenu()->actions()) {
            out << action->text();
            if (checked && action->isChecked())
                *checked = action->text();
        }
        return out;
    }
    // Picks an entry by its visible text. A text that matches nothing triggers nothing, and the
    // test then fails on the setting that did not change.
    void choose(GeneralPane *pane, const QString &entry)
    {
        pane->fillMicrophoneMenu();
        for (QAction *action : pane->microphoneMenu()->actions())
            if (action->text() == entry)
                action->trigger();
        settle();
    }

private:
    std::unique_ptr<PaneServices> m_services;
};

}  // namespace

// Calls the subtitle function directly with a preferred uid, the devices and the system default. A
// preferred uid that is not among the devices gives the unavailable text, even with no devices at
// all; only without a preference is the default microphone named, or "System default" when there
// is none.
TEST(GeneralPaneMicrophone, TheSubtitleNamesTheMicrophoneInUse)
{
    struct Case {
        const char *name;
        std::optional<QString> preferred;
        std::vector<AudioInputSource> devices;
        std::optional<AudioInputSource> systemDefault;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {"the default", std::nullopt, {kDesk, kHeadset}, kDesk, "Desk Mic (system default)"},
        {"no default at all", std::nullopt, {}, std::nullopt, "System default"},
        {"the preferred one connected", kHeadset.uid, {kDesk, kHeadset}, kDesk, "Headset"},
        {"the preferred one gone", QStringLiteral("usb-mic"), {kDesk}, kDesk,
         "Selected mic unavailable — using system default"},
        {"no devices, one preferred", kDesk.uid, {}, std::nullopt, "Selected mic unavailable — using system default"},
        {"uids compare exactly", QStringLiteral("ALSA_INPUT.DESK"), {kDesk}, kDesk,
         "Selected mic unavailable — using system default"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GeneralPane::microphoneSubtitle(c.preferred, c.devices, c.systemDefault), QString::fromUtf8(c.expected));
    }
}

// Goes from a preferred microphone that is missing, to the default, to a connected one. Opening
// the page or the menu must not repair the missing choice; only picking an entry may change it.
TEST_F(GeneralPaneTest, TheMicrophoneMenuOffersTheDefaultAndEveryDeviceAndSystemDefaultRemovesTheSetting)
{
    rig.audioInput.devices = {kDesk, kHeadset};
    rig.audioInput.defaultDevice = kDesk;
    rig.settings->preferredInputUID = QStringLiteral("usb-mic");
    GeneralPane *pane = makePane();
    EXPECT_EQ(pane->microphoneText()->text(), QStringLiteral("Selected mic unavailable — using system default"));
    QString checked;
    EXPECT_EQ(menuEntries(pane, &checked), (QStringList{"System default", "Desk Mic", "Headset"}));
    EXPECT_EQ(checked, QString()) << "a missing microphone marks no entry";
    EXPECT_EQ(rig.settings->preferredInputUID.get(), QStringLiteral("usb-mic")) << "the pane leaves the setting alone";

    choose(pane, QStringLiteral("System default"));
    EXPECT_EQ(rig.settings->preferredInputUID.get(), std::nullopt);
    // Checks the defaults as well as the setting: choosing the default has to remove the stored
    // value, not save an empty one.
    EXPECT_FALSE(rig.defaults.storedValue(QStringLiteral("preferredInputUID")).has_value());
    EXPECT_EQ(pane->microphoneText()->text(), QStringLiteral("Desk Mic (system default)"));

    choose(pane, QStringLiteral("Headset"));
    EXPECT_EQ(rig.settings->preferredInputUID.get(), kHeadset.uid);
    EXPECT_EQ(pane->microphoneText()->text(), QStringLiteral("Headset"));
    // The string is still empty from the first call, so a name in it now must come from this menu.
    menuEntries(pane, &checked);
    EXPECT_EQ(checked, QStringLiteral("Headset"));

    // Changed without telling the pane. Filling the menu again must pick it up and leave only the
    // default entry.
    rig.audioInput.devices.clear();
    rig.audioInput.defaultDevice.reset();
    EXPECT_EQ(menuEntries(pane), QStringList{"System default"}) << "the list is read when the menu opens";
}

TEST_F(GeneralPaneTest, TheSwitchesShowAndWriteTheirSettingsAndOpeningThePaneWritesNothing)
{
    rig.settings->muteOutputWhileDictating = false;
    // Remembers whether a value was stored instead of assuming there was none, so the check holds
    // for whatever the rig starts with.
    const bool storedBefore = rig.defaults.storedValue(QStringLiteral("soundsEnabled")).has_value();
    GeneralPane *pane = makePane();
    EXPECT_TRUE(pane->soundsSwitch()->isChecked());
    EXPECT_FALSE(pane->muteSwitch()->isChecked());
    EXPECT_EQ(rig.defaults.storedValue(QStringLiteral("soundsEnabled")).has_value(), storedBefore);

    pane->soundsSwitch()->click();
    EXPECT_FALSE(rig.settings->soundsEnabled.get());
    EXPECT_EQ(rig.defaults.boolean(QStringLiteral("soundsEnabled")), false);
    rig.settings->muteOutputWhileDictating = true;  // changed elsewhere
    // Read without settle: the switch follows its setting at once, whereas the keycap below is
    // read after one.
    EXPECT_TRUE(pane->muteSwitch()->isChecked());

    rig.settings->dictationKey = DictationKey::rightCommand;
    settle();
    EXPECT_EQ(pane->keycap()->label(), QStringLiteral("Right Super"));
}

// The switch shows what the login item reports, not what was clicked. A failed enable therefore
// ends at off and a failed disable ends at on, each with its message.
TEST_F(GeneralPaneTest, AFailedRegistrationKeepsItsMessageAndSetsTheSwitchBackWithoutUndoing)
{
    rig.loginItem.failEnable = QStringLiteral("Could not write the entry: Permission denied");
    GeneralPane *pane = makePane();
    EXPECT_FALSE(pane->launchAtLoginSwitch()->isChecked());
    // The error text sits in a container that is hidden as a whole. isHidden asks about that
    // container itself, whether or not the window is on the screen.
    EXPECT_TRUE(pane->loginErrorText()->parentWidget()->isHidden());

    pane->launchAtLoginSwitch()->click();
    EXPECT_FALSE(pane->launchAtLoginSwitch()->isChecked()) << "back to what the login item reports";
    EXPECT_EQ(pane->loginItemError(), QStringLiteral("Could not write the entry: Permission denied"));
    EXPECT_FALSE(pane->loginErrorText()->parentWidget()->isHidden());
    EXPECT_EQ(pane->loginErrorText()->text(), QStringLiteral("Could not write the entry: Permission denied"));
    // Setting a switch from code can fire the same signal as a click. If the handler ran then, it
    // would ask the login item to disable an entry that was never enabled.
    EXPECT_EQ(rig.loginItem.disableCalls, 0) << "setting the switch back does not run its handler";

    rig.loginItem.failEnable.reset();
    pane->launchAtLoginSwitch()->click();
    EXPECT_TRUE(pane->launchAtLoginSwitch()->isChecked());
    EXPECT_TRUE(rig.loginItem.enabled);
    EXPECT_EQ(pane->loginItemError(), std::nullopt) << "a success clears the message";
    EXPECT_TRUE(pane->loginErrorText()->parentWidget()->isHidden());

    // The same in the other direction, starting from a registered item.
    rig.loginItem.failDisable = QStringLiteral("busy");
    pane->launchAtLoginSwitch()->click();
    EXPECT_TRUE(pane->launchAtLoginSwitch()->isChecked()) << "still registered, so still on";
    EXPECT_EQ(pane->loginItemError(), QStringLiteral("busy"));
}

// Uses the real login item, writing beneath the rig's store folder instead of the user's own
// configuration.
TEST_F(GeneralPaneTest, LaunchAtLoginWritesAndRemovesTheAutostartEntryAndShowsTheSystemsReason)
{
    const QString config = rig.store.filePath(QStringLiteral("config"));
    XdgAutostartLoginItem autostart(QStringLiteral("se.quentor.sorvin"), QStringLiteral("/opt/Sorvin/sorvin"), config);
    // Has to be set before makePane, which collects the services the pane will use.
    rig.loginItemInUse = &autostart;
    GeneralPane *pane = makePane();
    EXPECT_FALSE(pane->launchAtLoginSwitch()->isChecked());

    pane->launchAtLoginSwitch()->click();
    EXPECT_TRUE(QFile::exists(config + QStringLiteral("/autostart/se.quentor.sorvin.desktop")));
    EXPECT_EQ(pane->loginItemError(), std::nullopt);
    EXPECT_TRUE(makePane()->launchAtLoginSwitch()->isChecked()) << "a new pane reads the entry";

    // Goes through window->pane because the makePane call just above replaced the window that the
    // local pointer belongs to.
    window->pane->launchAtLoginSwitch()->click();
    EXPECT_FALSE(QFile::exists(config + QStringLiteral("/autostart/se.quentor.sorvin.desktop")));
    EXPECT_FALSE(window->pane->launchAtLoginSwitch()->isChecked());

    // A file where the autostart folder belongs: nothing can be written there, not even by root.
    ASSERT_TRUE(QDir(config + QStringLiteral("/autostart")).removeRecursively());
    // An empty file with the folder's name makes creating the folder fail for every user; taking
    // away permissions would not stop root.
    QFile blocker(config + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    pane = makePane();
    pane->launchAtLoginSwitch()->click();
    EXPECT_FALSE(pane->launchAtLoginSwitch()->isChecked());
    // The reason after the colon is the system's own wording for that failure, passed on to the
    // user unchanged.
    EXPECT_EQ(pane->loginItemError(), QStringLiteral("Could not create %1/autostart: Not a directory").arg(config));
    EXPECT_FALSE(pane->loginErrorText()->parentWidget()->isHidden());
}

// Opens the sheet, records a key in it and closes it. The pane behind has to follow the new key
// while the sheet is still open.
TEST_F(GeneralPaneTest, ChangeOpensTheShortcutsSheetOverTheWindowAndItsKeyReachesThePaneAtOnce)
{
    GeneralPane *pane = makePane();
    pane->changeKeyButton()->click();
    ASSERT_TRUE(pane->isShowingShortcuts());
    ShortcutsSheet *sheet = pane->shortcutsSheet();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sheet->isVisible());
    pane->changeKeyButton()->click();
    EXPECT_EQ(pane->shortcutsSheet(), sheet) << "one sheet at a time";

    // Arms the recorder; without this click the Alt press below would not be recorded.
    sheet->keyRecorder()->control()->click();
    // Qt::Key_Alt is the same for both sides of the keyboard. The native code passed with it is
    // what makes this the right Alt.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier, FakeKeyCodeMap::altR, 0, 0);
    QCoreApplication::sendEvent(sheet->keyRecorder(), &press);
    settle();
    EXPECT_EQ(rig.settings->dictationKey.get(), DictationKey::rightOption);
    EXPECT_EQ(pane->keycap()->label(), QStringLiteral("Right Alt")) << "the pane behind the sheet follows";

    sheet->reject();
    // Deferred deletes normally wait for an event loop, and none runs here, so they are asked for
    // by type. A plain settle would not be sure to remove the closed sheet.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(pane->isShowingShortcuts());
    pane->changeKeyButton()->click();
    EXPECT_TRUE(pane->isShowingShortcuts()) << "Change opens it again";
}

// Draws the page twice: as prepared, and after a failed login click with the chosen microphone
// missing, so the second image holds both messages.
TEST_F(GeneralPaneTest, Golden)
{
    makeGoldenPage();
    EXPECT_TRUE(matchesGolden(grabWidget(*window, kPage), QStringLiteral("settings/golden/general")));

    rig.loginItem.enabled = false;
    rig.loginItem.failEnable = QStringLiteral("Could not create /home/ada/.config/autostart: Permission denied");
    rig.settings->preferredInputUID = QStringLiteral("usb-mic");
    // The pane is rebuilt to pick up the changed rig, then clicked so that the error comes about
    // in the usual way.
    makePane()->launchAtLoginSwitch()->click();
    EXPECT_TRUE(matchesGolden(grabWidget(*window, kPage), QStringLiteral("settings/golden/general-login-error")));
}

// The golden check on a real page: noise at every edge, as antialiasing that rounds another way
// gives, still matches; a card recoloured by a few per cent does not, nor the page without the
// short last line of one subtitle ("let go.").
TEST_F(GeneralPaneTest, TheGoldenCheckLetsAntialiasingPassAndCatchesARecolourAndALineOfTextGone)
{
    makeGoldenPage();
    // One known format, so that reading and writing single pixels below means the same in every
    // copy.
    const QImage drawn = grabWidget(*window, kPage).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Where the colour changes: a neighbour more than a few levels away.
    const auto onEdge = [&drawn](int x, int y) {
        const QRgb c = drawn.pixel(x, y);
        for (const auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            // Neighbours beyond the border are skipped, so the rim of the picture does not count
            // as an edge by itself.
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= drawn.width() || ny >= drawn.height())
                continue;
            const QRgb n = drawn.pixel(nx, ny);
            // The largest difference in one channel decides. Red going from 100 to 109 is an edge;
            // 100 to 108 is not.
            if (std::max({std::abs(qRed(n) - qRed(c)), std::abs(qGreen(n) - qGreen(c)), std::abs(qBlue(n) - qBlue(c))}) > 8)
                return true;
        }
        return false;
    };
    const auto nudged = [](QRgb c, int d) {
        // Clamped, because a channel near its end would otherwise wrap round: 250 + 24 gives 255
        // and 10 - 24 gives 0.
        const auto nudge = [d](int v) { return std::clamp(v + d, 0, 255); };
        return qRgba(nudge(qRed(c)), nudge(qGreen(c)), nudge(qBlue(c)), qAlpha(c));
    };

    QImage noisy = drawn, recoloured = drawn;
    // Both copies are worked out from the untouched picture, so a changed pixel cannot turn its
    // neighbours into edges. The noise alternates in sign like a chessboard: +24 where x + y is
    // odd, -24 where it is even.
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (onEdge(x, y))
                noisy.setPixel(x, y, nudged(drawn.pixel(x, y), (x + y) % 2 ? 24 : -24));
            // Only pixels of exactly the card colour are changed; text and blended edges on the
            // card keep theirs, so the fill alone has to be noticed.
            if (QColor(drawn.pixel(x, y)) == Theme::card)
                recoloured.setPixel(x, y, nudged(drawn.pixel(x, y), -14));  // about 5 % darker
        }
    }
    EXPECT_TRUE(sameAsGolden(noisy, QStringLiteral("settings/golden/general")));
    EXPECT_FALSE(sameAsGolden(recoloured, QStringLiteral("settings/golden/general"))) << "a recoloured card passed";

    // Found by how its text begins. If that wording changes, the pointer stays null and the test
    // stops here instead of wiping the wrong place.
    WrappedText *subtitle = nullptr;
    for (WrappedText *text : window->findChildren<WrappedText *>())
        if (text->text().startsWith(QStringLiteral("Silence whatever")))
            subtitle = text;
    ASSERT_NE(subtitle, nullptr);
    // The wipe below removes the lower half, which is the last line only if there are exactly two.
    ASSERT_EQ(subtitle->lineCount(subtitle->width()), 2) << "the page this check is shown on has changed";
    // Moved into window coordinates, since the picture shows the whole window.
    const QRect text(subtitle->mapTo(window.get(), QPoint(0, 0)), subtitle->size());
    QImage lineGone = drawn;
    QPainter painter(&lineGone);
    // Starts one row below the middle. For a text 40 high at y 100, center().y() is 119, so rows
    // 120 to 139 are painted over and the first line stays.
    painter.fillRect(QRect(text.left(), text.center().y() + 1, text.width(), text.height() / 2), Theme::card);
    // Finishes painting before the image is compared.
    painter.end();
    EXPECT_FALSE(sameAsGolden(lineGone, QStringLiteral("settings/golden/general")));
}
