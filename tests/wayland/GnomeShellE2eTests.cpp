// The real Sorvin program in a real GNOME Shell session, as a GNOME 43 user has it: a custom
// shortcut running `sorvin --dictation-key toggle` (gsd-media-keys runs it on the press),
// gnome-text-editor in front, xdg-desktop-portal with GNOME's backend, whose consent dialog the
// test answers as the user would, over the accessibility bus. Debian's recorded "go forward ten
// meters" plays into the private microphone. One shell session serves every case; each case
// starts its own Sorvin, and its own editor where it needs one.

#include "e2e/AccessibleApp.h"
#include "e2e/DesktopRig.h"
#include "e2e/MainRoadFixture.h"
#include "e2e/MainRoadRig.h"
#include "support/Prerequisite.h"
#include "support/PulseSession.h"
#include "wayland/DesktopApp.h"
#include "wayland/WaylandDesktop.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cstring>

namespace sorvin::test {
namespace {

using Compositor = WaylandDesktop::Compositor;


QString nameOf(AtspiAccessible *a)
{
    gchar *name = atspi_accessible_get_name(a, nullptr);
    const QString out = QString::fromUtf8(name ? name : "");
    g_free(name);
    return out;
}

// Every named element with its role, for a failure message.
QString roles(AccessibleApp &app)
{
    QStringList out;
    app.findWhere([&](AtspiAccessible *a) {
        if (const QString n = nameOf(a); !n.isEmpty()) {
            gchar *role = atspi_accessible_get_role_name(a, nullptr);
            out << n + QStringLiteral(" (") + QString::fromUtf8(role ? role : "") + QLatin1Char(')');
            g_free(role);
        }
        return false;
    });
    return out.join(QStringLiteral(" | "));
}

bool hasState(AtspiAccessible *a, AtspiStateType state)
{
    AtspiStateSet *states = atspi_accessible_get_state_set(a);
    const bool has = states && atspi_state_set_contains(states, state);
    if (states)
        g_object_unref(states);
    return has;
}

bool doAction(AtspiAccessible *a)
{
    AtspiAction *action = atspi_accessible_get_action_iface(a);
    const bool done = action && atspi_action_do_action(action, 0, nullptr);
    if (action)
        g_object_unref(action);
    return done;
}

}  // namespace

class GnomeShellSession : public ::testing::Test {
protected:
    // The shortcut a user would set in Settings → Keyboard → Custom Shortcuts.
    static constexpr int kShortcutKeys[] = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_Y};

    static void SetUpTestSuite()
    {
        QString why;
        if (!QFile::exists(recordedSpeechPath())) {
            s_why = QStringLiteral("needs pocketsphinx-testdata");
            return;
        }
        SorvinRun program;
        WaylandDesktop::Options options;
        options.bindings.push_back({QStringLiteral("<Control><Alt>y"), false,
                                    {program.program(), QStringLiteral("--dictation-key"), QStringLiteral("toggle")}});
        s_desktop = WaylandDesktop::start(Compositor::gnomeShell, &why, options).release();
        if (!s_desktop) {
            s_why = why;
            return;
        }
        s_desktop->enter();
        s_keyboard = new WaylandKeyboard;
        if (!s_keyboard->start(*s_desktop, &why))
            s_why = why;
    }
    static void TearDownTestSuite()
    {
        delete s_keyboard;
        s_keyboard = nullptr;
        delete s_desktop;
        s_desktop = nullptr;
    }

    void SetUp() override
    {
        if (!s_why.isEmpty())
            SORVIN_MISSING_PREREQUISITE() << s_why.toStdString();
        desktop = s_desktop;
        QString why;
        pulse = PulseSession::start(&why);
        ASSERT_TRUE(pulse) << why.toStdString();
        ASSERT_TRUE(recordings.start(&why)) << why.toStdString();
        // What the user copied, from an X11 program that keeps serving it until another takes
        // the clipboard (xclip, windowless: no app of the accessibility bus).
        ASSERT_TRUE(copyFromX11(kCopied));
        ASSERT_TRUE(waitFor([&] { return clipboard() == kCopied; }, 10000)) << "the clipboard holds " << clipboard().toStdString();
        sorvin.usePlainRoad();
    }

    // gnome-text-editor as a user starts it from the shell, a Wayland window of its own process,
    // brought to the front with its document focused.
    void startEditor()
    {
        QProcessEnvironment gtk;
        gtk.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        gtk.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("atspi"));
        QString why;
        ASSERT_TRUE(editor.start(*desktop,
                                 {QStringLiteral("gnome-text-editor"), QStringLiteral("--standalone"), QStringLiteral("--ignore-session"),
                                  QStringLiteral("--new-window")},
                                 gtk, &why))
            << why.toStdString();
        ASSERT_TRUE(editor.waitForDocument(30000)) << "gnome-text-editor showed no document on the accessibility bus: "
                                                   << editor.describe().toStdString();
        ASSERT_TRUE(desktop->activate(editor.pid())) << "the shell did not bring the editor to the front";
        ASSERT_TRUE(waitFor([&] { return editor.documentHasFocus(); }, 20000))
            << "the editor's document never took the focus: " << editor.describe().toStdString();
    }

    // Starts `run` (the case's Sorvin unless given) with the defaults set so far.
    void launch(SorvinRun *run = nullptr)
    {
        SorvinRun &program = run ? *run : sorvin;
        QString why;
        ASSERT_TRUE(program.start(&why)) << why.toStdString();
        ASSERT_TRUE(program.waitForLog(kReadyLine, 30000)) << program.log().toStdString();
        EXPECT_TRUE(program.hasLogged(QStringLiteral("key: custom shortcut running sorvin --dictation-key toggle")))
            << program.log().toStdString();
        EXPECT_TRUE(program.hasLogged(QStringLiteral("text: RemoteDesktop portal (GNOME)"))) << program.log().toStdString();
    }
    void TearDown() override
    {
        if (sorvin.isRunning()) {
            EXPECT_TRUE(sorvin.stop()) << sorvin.log().toStdString();
        }
        editor.stop();
    }

    // The clipboard's text as an X11 app pastes it.
    QString clipboard()
    {
        QProcess xclip;
        xclip.setProcessEnvironment(desktop->environment(QStringLiteral("xcb")));
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                              QStringLiteral("-t"), QStringLiteral("UTF8_STRING")});
        if (!xclip.waitForFinished(5000)) {
            xclip.kill();
            xclip.waitForFinished(1000);
            return {};
        }
        return QString::fromUtf8(xclip.readAllStandardOutput());
    }

    bool copyFromX11(const QString &text)
    {
        QProcess xclip;
        xclip.setProcessEnvironment(desktop->environment(QStringLiteral("xcb")));
        xclip.setStandardOutputFile(QProcess::nullDevice());
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
        if (!xclip.waitForStarted(5000))
            return false;
        xclip.write(text.toUtf8());
        xclip.closeWriteChannel();
        // It forks to serve the clipboard; the parent ends at once.
        return xclip.waitForFinished(10000) && xclip.exitCode() == 0;
    }

    // The custom shortcut, pressed as a user presses it.
    bool pressShortcut()
    {
        bool ok = true;
        for (int key : kShortcutKeys)
            ok = s_keyboard->down(key) && ok;
        for (auto it = std::rbegin(kShortcutKeys); it != std::rend(kShortcutKeys); ++it)
            ok = s_keyboard->up(*it) && ok;
        return ok;
    }

    // One hands-free dictation: the shortcut, the speech, the shortcut again.
    void dictate()
    {
        ASSERT_TRUE(pressShortcut());
        ASSERT_TRUE(recordings.waitForCreated(1, 20000)) << "the shortcut began no recording\n" << sorvin.log().toStdString();
        ASSERT_TRUE(feedAtSpeakingPace(pulse->microphoneFifo(), recordedSpeech(1)));
        ASSERT_TRUE(waitForMicrophoneDrained(pulse->microphoneFifo()));
        ASSERT_TRUE(pressShortcut());
    }

    // The consent dialog of GNOME's portal, answered as the user would: the switch that lets
    // Sorvin type, then Share; or Cancel.
    void answerConsent(bool share)
    {
        AccessibleApp dialog(desktop->portalBackendPid());
        // GTK names a button by its mnemonic label and its text ("_Share Share").
        const auto named = [&](const QString &name, std::initializer_list<const char *> roles) {
            return dialog.findWhere([&](AtspiAccessible *a) {
                const QString n = nameOf(a);
                if (n.compare(name, Qt::CaseInsensitive) != 0 && !n.endsWith(QLatin1Char(' ') + name))
                    return false;
                gchar *role = atspi_accessible_get_role_name(a, nullptr);
                const bool taken = role && std::any_of(roles.begin(), roles.end(), [&](const char *r) { return std::strcmp(role, r) == 0; });
                g_free(role);
                return taken;
            });
        };
        AtspiAccessible *button = nullptr;
        ASSERT_TRUE(waitFor([&] { return (button = named(share ? QStringLiteral("Share") : QStringLiteral("Cancel"), {"push button", "button"})); },
                            60000))
            << "no consent dialog came: " << roles(dialog).toStdString() << "\n"
            << sorvin.log().toStdString();
        if (share) {
            AtspiAccessible *allow = nullptr;
            ASSERT_TRUE(waitFor([&] { return (allow = named(QStringLiteral("Allow Remote Interaction"), {"toggle button", "switch", "check box"})); }, 5000))
                << roles(dialog).toStdString();
            ASSERT_TRUE(doAction(allow));
            EXPECT_TRUE(waitFor([&] { return hasState(allow, ATSPI_STATE_CHECKED); }, 5000)) << "the switch did not turn on";
            g_object_unref(allow);
        }
        EXPECT_TRUE(doAction(button));
        g_object_unref(button);
    }

    // The history's one record, once it is there.
    std::optional<StoreRow> record()
    {
        std::vector<StoreRow> rows;
        waitFor(
            [&] {
                rows = queryStore(sorvin.storePath(), QStringLiteral("SELECT insertionSucceeded, bundleId, appName FROM dictation_record"))
                           .value_or(std::vector<StoreRow>{});
                return !rows.empty();
            },
            20000);
        return rows.size() == 1 ? std::optional(rows.front()) : std::nullopt;
    }

    static inline WaylandDesktop *s_desktop = nullptr;
    static inline WaylandKeyboard *s_keyboard = nullptr;
    static inline QString s_why;

    WaylandDesktop *desktop = nullptr;
    std::unique_ptr<PulseSession> pulse;
    RecordingWatch recordings;
    DesktopApp editor;
    SorvinRun sorvin;
};

// The main road: the user allows remote interaction and shares; the words land in the editor,
// the user's clipboard comes back as it was, and the record says inserted.
TEST_F(GnomeShellSession, SharedConsentTypesTheWordsIntoTheEditorAndGivesTheClipboardBack)
{
    ASSERT_NO_FATAL_FAILURE(startEditor());
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_NO_FATAL_FAILURE(answerConsent(true));
    EXPECT_TRUE(waitFor([&] { return words(editor.text().value_or(QString())) == kSpoken; }, 30000))
        << "the editor holds " << editor.text().value_or(QStringLiteral("?")).toStdString() << "\n"
        << sorvin.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return clipboard() == kCopied; }, 10000)) << "the clipboard holds " << clipboard().toStdString();
    const auto row = record();
    ASSERT_TRUE(row) << sorvin.log().toStdString();
    EXPECT_EQ(row->at(QStringLiteral("insertionSucceeded")).toLongLong(), 1) << sorvin.log().toStdString();
}

// Cancel in the dialog: nothing is typed, the text waits on the clipboard for the user's own
// Ctrl+V, the record says not inserted and the log says why.
TEST_F(GnomeShellSession, ACancelledDialogLeavesTheTextOnTheClipboardWithTheNotice)
{
    ASSERT_NO_FATAL_FAILURE(startEditor());
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_NO_FATAL_FAILURE(answerConsent(false));
    EXPECT_TRUE(waitFor([&] { return words(clipboard()) == kSpoken; }, 30000))
        << "the clipboard holds " << clipboard().toStdString() << "\n"
        << sorvin.log().toStdString();
    const auto row = record();
    ASSERT_TRUE(row) << sorvin.log().toStdString();
    EXPECT_EQ(row->at(QStringLiteral("insertionSucceeded")).toLongLong(), 0);
    EXPECT_TRUE(sorvin.waitForLog(QStringLiteral("not pasted: The desktop refused Sorvin's keyboard access"), 10000))
        << sorvin.log().toStdString();
    EXPECT_EQ(editor.text().value_or(QStringLiteral("?")), QString());
}

// A per-app tone of "Terminal" on the editor sends Ctrl+Shift+V, which the editor ignores. mutter
// reads every new clipboard owner at once for its clipboard manager; that read, before the chord,
// is no paste: the record says not inserted, and the text stays on the clipboard with the notice.
// The editor starts after Sorvin, its window in front before the editor is on the accessibility
// bus: it is still the app in front, so its tone applies.
TEST_F(GnomeShellSession, APasteTheEditorIgnoresIsNotInsertedAndLeavesTheTextOnTheClipboard)
{
    sorvin.setDefaultData(QStringLiteral("toneOverridesByBundleId"), R"({"org.gnome.TextEditor":"terminal"})");
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(startEditor());
    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_NO_FATAL_FAILURE(answerConsent(true));
    const auto row = record();
    ASSERT_TRUE(row) << sorvin.log().toStdString();
    EXPECT_EQ(row->at(QStringLiteral("bundleId")).toString(), QStringLiteral("org.gnome.TextEditor"))
        << "the app in front was " << row->at(QStringLiteral("appName")).toString().toStdString();
    EXPECT_EQ(row->at(QStringLiteral("insertionSucceeded")).toLongLong(), 0) << sorvin.log().toStdString();
    EXPECT_TRUE(sorvin.waitForLog(QStringLiteral("not pasted: the app in front never read the pasted text"), 10000))
        << sorvin.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return words(clipboard()) == kSpoken; }, 10000)) << "the clipboard holds " << clipboard().toStdString();
    EXPECT_EQ(editor.text().value_or(QStringLiteral("?")), QString());
}

// What the user copied outlives Sorvin: GNOME keeps the clipboard of an X11 owner that quits,
// and Sorvin, holding it after putting it back, never lets go of it first. A Sorvin quit right
// after its start leaves it too.
TEST_F(GnomeShellSession, QuittingSorvinKeepsWhatTheUserCopied)
{
    ASSERT_NO_FATAL_FAILURE(startEditor());
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_NO_FATAL_FAILURE(answerConsent(true));
    ASSERT_TRUE(waitFor([&] { return words(editor.text().value_or(QString())) == kSpoken; }, 30000)) << sorvin.log().toStdString();
    ASSERT_TRUE(waitFor([&] { return clipboard() == kCopied; }, 10000)) << "the clipboard holds " << clipboard().toStdString();
    ASSERT_TRUE(sorvin.stop()) << sorvin.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return clipboard() == kCopied; }, 10000)) << "after the quit the clipboard holds " << clipboard().toStdString();

    SorvinRun again;
    again.usePlainRoad();
    ASSERT_NO_FATAL_FAILURE(launch(&again));
    ASSERT_TRUE(again.stop()) << again.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return clipboard() == kCopied; }, 10000))
        << "after a quit right after the start the clipboard holds " << clipboard().toStdString();
}

// The first run's key page on GNOME 43 names the custom shortcut and says that GNOME asks at each
// start: its portal keeps no consent. Its "Test the key" passes through the custom shortcut; Right
// Ctrl in Sorvin's own window, which no Wayland window would hear, does not pass it.
TEST_F(GnomeShellSession, TheKeyPageSaysGnomeAsksAtEachStartAndItsTestPassesOnlyThroughTheShortcut)
{
    sorvin.setDefault(QStringLiteral("hasCompletedOnboarding"), false);
    // Its widgets on the accessibility bus, as with a screen reader running.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    ASSERT_NO_FATAL_FAILURE(launch());
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    AccessibleApp window(sorvin.pid());
    const auto shows = [&](const QString &text, const char *what) {
        ASSERT_TRUE(waitFor([&] { return window.has(text); }, 20000)) << what << "\n" << window.dump().toStdString();
    };
    // Without clean-up the first run has eight steps; the key page is the fourth.
    ASSERT_NO_FATAL_FAILURE(shows(QStringLiteral("STEP 1 OF 8"), "no first-run window"));
    for (const char *step : {"STEP 2 OF 8", "STEP 3 OF 8", "STEP 4 OF 8"}) {
        ASSERT_TRUE(window.press(QStringLiteral("Continue"))) << window.dump().toStdString();
        ASSERT_NO_FATAL_FAILURE(shows(QString::fromLatin1(step), step));
    }
    const QString waiting = QStringLiteral("Press the dictation key now\u2026");
    const QString heard = QStringLiteral("Heard it \u2014 the key works.");
    // Tested as soon as the page shows: the key is watched from the test's start, not only from
    // the window's first poll, a second after it showed.
    ASSERT_TRUE(window.press(QStringLiteral("Test the key"))) << window.dump().toStdString();
    ASSERT_NO_FATAL_FAILURE(shows(waiting, "the test did not begin"));
    ASSERT_TRUE(pressShortcut());
    EXPECT_TRUE(waitFor([&] { return window.has(heard); }, 20000)) << window.dump().toStdString() << "\n" << sorvin.log().toStdString();

    EXPECT_TRUE(window.has(QStringLiteral("On GNOME 43\u201347 a shortcut cannot be held, so a custom shortcut starts and ends "
                                          "hands-free dictation.")))
        << window.dump().toStdString();
    AtspiAccessible *consent = window.findWhere([](AtspiAccessible *a) {
        return nameOf(a).endsWith(QLatin1String("GNOME asks for permission to type at each start of Sorvin: this GNOME cannot keep the answer."));
    });
    EXPECT_TRUE(consent) << "the key page does not say GNOME asks at each start\n" << window.dump().toStdString();
    if (consent)
        g_object_unref(consent);

    // Right Ctrl in the first-run window itself is heard by its X11 tap and leaves the test
    // waiting; the shortcut after it passes it.
    ASSERT_TRUE(desktop->activate(sorvin.pid())) << "the shell did not bring the first-run window to the front";
    ASSERT_TRUE(window.press(QStringLiteral("Test the key"))) << window.dump().toStdString();
    ASSERT_NO_FATAL_FAILURE(shows(waiting, "the second test did not begin"));
    ASSERT_TRUE(s_keyboard->tap(KEY_RIGHTCTRL));
    ASSERT_TRUE(sorvin.waitForLog(QStringLiteral("the key heard in an X11 window does not pass the test"), 20000))
        << "Sorvin's window never heard Right Ctrl\n" << sorvin.log().toStdString();
    EXPECT_TRUE(window.has(waiting)) << window.dump().toStdString();
    ASSERT_TRUE(pressShortcut());
    EXPECT_TRUE(waitFor([&] { return window.has(heard); }, 20000)) << window.dump().toStdString() << "\n" << sorvin.log().toStdString();
}

}  // namespace sorvin::test
