// The real Sorvin program on the headless desktop: a person holds right Ctrl over the target
// editor while Debian's recorded "go forward ten meters" plays into the microphone, lets go, and
// the words land in the editor. Each run starts its own Sorvin with fresh settings and store.

#include "e2e/AccessibleApp.h"
#include "e2e/DesktopRig.h"
#include "e2e/MainRoadFixture.h"
#include "e2e/MainRoadRig.h"
#include "pipeline/InPlaceRewriter.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/x11/EwmhWorkspace.h"
#include "support/Prerequisite.h"
#include "support/PulseSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <csignal>
#include <cstdio>

using namespace sorvin;
using namespace sorvin::test;

TEST_F(MainRoad, HoldSpeakReleasePastesTheWordsAndKeepsTheClipboard)
{
    sorvin.usePlainRoad();
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(editor.ownClipboardWithText(kCopied));

    // Spoken live, so the latency is the one a person sees.
    ASSERT_NO_FATAL_FAILURE(holdAndSpeak(1, Pace::speaking));
    ASSERT_TRUE(waitForText(editor, kSpoken)) << "the editor holds \"" << editor.text().toStdString() << "\"\n"
                                              << sorvin.log().toStdString();
    const qint64 latencyMs = sinceRelease.elapsed();

    EXPECT_TRUE(waitForClipboardText(kCopied)) << "the clipboard was not put back";

    ASSERT_TRUE(sorvin.stop()) << sorvin.log().toStdString();
    const auto rows = records();
    ASSERT_EQ(rows.size(), 1u) << storeError.toStdString();
    EXPECT_EQ(words(rows[0].at(QStringLiteral("rawText")).toString()), kSpoken);
    EXPECT_EQ(rows[0].at(QStringLiteral("insertionSucceeded")).toLongLong(), 1);
    EXPECT_EQ(rows[0].at(QStringLiteral("engine")).toString(), QStringLiteral("pocketsphinx"));  // the system engine
    std::printf("main road: key-up to text in editor %lld ms, of which transcription %.0f ms (clean-up off)\n",
                latencyMs, rows[0].at(QStringLiteral("transcribeSeconds")).toDouble() * 1000);
    std::fflush(stdout);
}

// The sounds are files among the program's resources (the build tree's, or the installed
// package's when the package's test runs this): a start and a stop sound play.
// Two sentences back to back: the second press comes 0.3 s after the first text is in the editor,
// while the clipboard is still waiting to be put back.
TEST_F(MainRoad, ASecondDictationPressedJustAfterTheFirstTextArrivesToo)
{
    sorvin.usePlainRoad();
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(editor.ownClipboardWithText(kCopied));
    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    ASSERT_TRUE(waitFor([&] { return !editor.text().isEmpty(); }, 15000)) << sorvin.log().toStdString();

    const int before = recordings.created();
    driver.press(keysym::controlR, 300);  // the server takes it 0.3 s from now
    driver.sync();
    ASSERT_TRUE(recordings.waitForCreated(before + 1, 3000)) << "the second press opened no recording\n"
                                                             << sorvin.log().toStdString();
    ASSERT_NO_FATAL_FAILURE(speak());
    driver.release(keysym::controlR, 300);
    driver.sync();
    EXPECT_TRUE(waitForText(editor, kSpoken + QLatin1Char(' ') + kSpoken))
        << "the editor holds \"" << editor.text().toStdString() << "\"\n" << sorvin.log().toStdString();
    EXPECT_TRUE(waitForClipboardText(kCopied)) << "the clipboard was not put back";
    ASSERT_TRUE(sorvin.stop()) << sorvin.log().toStdString();
    const auto rows = records();
    ASSERT_EQ(rows.size(), 2u) << storeError.toStdString();
    for (const auto &row : rows)
        EXPECT_EQ(row.at(QStringLiteral("insertionSucceeded")).toLongLong(), 1);
}

// Under a layout with no Latin "v" (Russian alone) Ctrl and the V key paste nothing in the editor:
// nobody reads the text, so it stays on the clipboard for the user's own Ctrl+V.
TEST_F(MainRoad, APasteNobodyReadsLeavesTheTextOnTheClipboard)
{
    const auto setLayout = [](const QString &layout) {
        return QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), layout}) == 0;
    };
    ASSERT_TRUE(setLayout(QStringLiteral("ru")));
    struct Back {
        std::function<bool(const QString &)> set;
        ~Back() { set(QStringLiteral("us")); }
    } back{setLayout};
    sorvin.usePlainRoad();
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(editor.ownClipboardWithText(kCopied));
    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    ASSERT_TRUE(waitFor([&] { return sorvin.hasLogged(QStringLiteral("not pasted: the app in front never read the pasted text")); },
                        15000))
        << sorvin.log().toStdString();
    EXPECT_EQ(editor.text(), QString());
    const auto clip = editor.readClipboard();
    ASSERT_TRUE(clip && clip->count(QStringLiteral("text/plain")));
    EXPECT_EQ(words(QString::fromUtf8(clip->at(QStringLiteral("text/plain")))), kSpoken) << "anyone may paste it";
    ASSERT_TRUE(sorvin.stop()) << sorvin.log().toStdString();
    const auto rows = records();
    ASSERT_EQ(rows.size(), 1u) << storeError.toStdString();
    EXPECT_EQ(rows[0].at(QStringLiteral("insertionSucceeded")).toLongLong(), 0);
}

TEST_F(MainRoad, TheStartAndStopSoundsPlayFromTheProgramsResources)
{
    sorvin.usePlainRoad();
    sorvin.setDefault(QStringLiteral("soundsEnabled"), true);
    ASSERT_NO_FATAL_FAILURE(launch());
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(sorvin.pid())).symLinkTarget(), sorvin.program());
    const int before = recordings.playbacks();
    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    ASSERT_TRUE(waitForText(editor, kSpoken)) << "the editor holds \"" << editor.text().toStdString() << "\"\n"
                                              << sorvin.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return recordings.playbacks() >= before + 2; }, 10000))
        << "no start and stop sounds\n" << sorvin.log().toStdString();
    EXPECT_FALSE(sorvin.hasLogged(QStringLiteral("no resources at"))) << sorvin.log().toStdString();
    EXPECT_FALSE(sorvin.hasLogged(QStringLiteral("is missing"))) << sorvin.log().toStdString();

    // The package's test checks that each of these comes with a package it depends on.
    if (const QString out = qEnvironmentVariable("SORVIN_MAPPED_FILES_OUT"); !out.isEmpty()) {
        QFile file(out);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(sorvin.mappedFiles().join(u'\n').toLocal8Bit() + '\n');
    }
}

TEST_F(MainRoad, ADoubleTapRecordsHandsFreeUntilTheNextPress)
{
    sorvin.usePlainRoad();
    ASSERT_NO_FATAL_FAILURE(launch());
    // Two taps of 120 ms, 120 ms apart on the server's clock, each starting a recording; the
    // first is thrown away, the second goes on with no key held. Until Sorvin watches the key,
    // taps go unseen or alone (a lone tap cancels): then again, apart enough to count afresh.
    bool handsFree = false;
    for (int attempt = 0; attempt < 10 && !handsFree; ++attempt) {
        const int before = recordings.created();
        driver.press(keysym::controlR, attempt == 0 ? 0 : 500);
        driver.release(keysym::controlR, 120);
        driver.press(keysym::controlR, 120);
        driver.release(keysym::controlR, 120);
        driver.sync();
        handsFree = recordings.waitForCreated(before + 2, 2000);
    }
    ASSERT_TRUE(handsFree) << "the double tap never started a recording\n" << sorvin.log().toStdString();
    ASSERT_NO_FATAL_FAILURE(speak());
    driver.press(keysym::controlR);
    driver.release(keysym::controlR, 50);
    driver.sync();
    EXPECT_TRUE(waitForText(editor, kSpoken)) << "the editor holds \"" << editor.text().toStdString() << "\"\n"
                                              << sorvin.log().toStdString();
}

TEST_F(MainRoad, FocusMovingAwayBeforeTheTextIsReadyKeepsItForCopying)
{
    TargetEditor other;
    QString why;
    ASSERT_TRUE(other.start(&why)) << why.toStdString();
    // The window manager focuses the new window when it gets to it; only then back to the first.
    ASSERT_NO_FATAL_FAILURE(bringToFront(other));
    ASSERT_NO_FATAL_FAILURE(bringToFront(editor));
    sorvin.usePlainRoad();
    ASSERT_NO_FATAL_FAILURE(launch());

    const int removedBefore = recordings.removed();
    // A longer dictation fed at once, so the words are still being worked out at key-up. Sorvin
    // is held still from the end of its recording until the window manager has the other window
    // in front: however fast the recogniser or slow the window manager, the switch lands first.
    ASSERT_NO_FATAL_FAILURE(holdAndSpeak(3));
    ASSERT_TRUE(recordings.waitForRemoved(removedBefore + 1)) << "the recording never ended";
    ASSERT_EQ(::kill(pid_t(sorvin.pid()), SIGSTOP), 0);
    ASSERT_TRUE(driver.activate(other.pid()));
    bringToFront(other);
    ASSERT_EQ(::kill(pid_t(sorvin.pid()), SIGCONT), 0);
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(waitFor([&] { return !records().empty(); }, 15000)) << "no history record\n" << sorvin.log().toStdString();
    EXPECT_EQ(editor.text(), QString());
    EXPECT_EQ(other.text(), QString());
    ASSERT_TRUE(sorvin.stop()) << sorvin.log().toStdString();
    const auto rows = records();
    ASSERT_EQ(rows.size(), 1u) << storeError.toStdString();
    EXPECT_EQ(rows[0].at(QStringLiteral("insertionSucceeded")).toLongLong(), 0);
    EXPECT_TRUE(words(rows[0].at(QStringLiteral("rawText")).toString()).startsWith(kSpoken));
}

TEST_F(MainRoad, AWordTypedOverThePasteIsLearned)
{
    sorvin.usePlainRoad();
    sorvin.setDefault(QStringLiteral("autoLearnEnabled"), true);
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    ASSERT_TRUE(waitForText(editor, kSpoken)) << "the editor holds \"" << editor.text().toStdString() << "\"\n"
                                              << sorvin.log().toStdString();

    // The watcher starts once the paste is done and the clipboard back (it held nothing before).
    // This process reads it: the editor, busy reading, would keep Sorvin from reading its field.
    ASSERT_TRUE(waitFor([&] { return !records().empty(); }, 10000)) << "no history record";
    ASSERT_TRUE(waitFor([&] {
        const QMimeData *clip = QGuiApplication::clipboard()->mimeData();
        return clip && clip->formats().isEmpty();
    }, 10000)) << "the clipboard was not put back";
    // The user selects "ten" and types "10" over it.
    AtspiAccessibility accessibility;
    const QString pasted = editor.text();
    const qsizetype at = pasted.indexOf(QStringLiteral("ten"), 0, Qt::CaseInsensitive);
    ASSERT_GE(at, 0);
    AccessibleElementRef field;
    ASSERT_TRUE(waitFor([&] {
        field = InPlaceRewriter::focusedElement(accessibility.applicationElement(ProcessId(editor.pid())));
        return field != nullptr;
    }, 10000));
    ASSERT_TRUE(field->setSelectedTextRange(Utf16Range{at, 3}).ok());
    ASSERT_TRUE(waitFor([&] {
        const auto range = field->selectedTextRange();
        return range.ok() && range.value() == Utf16Range{at, 3};
    }));
    for (const unsigned digit : {unsigned('1'), unsigned('0')}) {
        driver.press(digit);
        driver.release(digit);
    }
    driver.sync();
    QString corrected = pasted;
    corrected.replace(at, 3, QStringLiteral("10"));
    ASSERT_TRUE(waitFor([&] { return editor.text() == corrected; })) << editor.text().toStdString();

    // The watcher waits for a quiet spell in real time here.
    std::vector<StoreRow> entries;
    EXPECT_TRUE(waitFor([&] {
        entries = queryStore(sorvin.storePath(), QStringLiteral("SELECT text, heard FROM dictionary_entry")).value_or(entries);
        return !entries.empty();
    }, 15000)) << "nothing learned\n" << sorvin.log().toStdString();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].at(QStringLiteral("text")).toString(), QStringLiteral("10"));
    EXPECT_EQ(entries[0].at(QStringLiteral("heard")).toString().toLower(), QStringLiteral("ten"));
}

TEST_F(MainRoad, TheTinyLocalModelCleansTheDictation)
{
    ASSERT_NO_FATAL_FAILURE(useTinyLocalModel());
    ASSERT_NO_FATAL_FAILURE(launch());

    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    // The tiny model's words are noise: the pass ran and some text arrived.
    EXPECT_TRUE(sorvin.waitForLog(QStringLiteral("[cleanup] cleanup pass: "), 30000)) << sorvin.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return !editor.text().trimmed().isEmpty(); }, 15000)) << sorvin.log().toStdString();
    // The record is written once the paste is done.
    std::vector<StoreRow> rows;
    ASSERT_TRUE(waitFor([&] { return !(rows = records()).empty(); }, 10000)) << "no history record";
    ASSERT_EQ(rows.size(), 1u) << storeError.toStdString();
    EXPECT_EQ(words(rows[0].at(QStringLiteral("rawText")).toString()), kSpoken);
    EXPECT_EQ(rows[0].at(QStringLiteral("insertionSucceeded")).toLongLong(), 1);
}

// A word the user adds in the Dictionary pane reaches the very next dictation: the transcript
// sounds like it, so the local model's prompt grows by the hint that names it. Without a tray a
// second start opens the settings window; the pane is worked through the accessibility bus.
TEST_F(MainRoad, AWordAddedInTheDictionaryPaneIsHintedInTheNextCleanupPrompt)
{
    SorvinRun first;
    first.usePlainRoad();
    QString why;
    ASSERT_TRUE(first.start(&why)) << why.toStdString();
    ASSERT_TRUE(first.waitForLog(kReadyLine, 20000)) << first.log().toStdString();
    ASSERT_NO_FATAL_FAILURE(useTinyLocalModel());
    sorvin.setDefault(QStringLiteral("autoLearnEnabled"), false);  // the dictionary holds only the word added
    // Its widgets on the accessibility bus, as with a screen reader running.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    ASSERT_NO_FATAL_FAILURE(launch());
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    ASSERT_TRUE(waitFor([&] { return !first.isRunning(); }, 10000)) << "the first copy kept running";

    ASSERT_NO_FATAL_FAILURE(bringToFront(editor));
    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    ASSERT_TRUE(waitFor([&] { return records().size() == 1; }, 30000)) << sorvin.log().toStdString();
    ASSERT_EQ(cleanupPromptTokens().size(), 1u) << sorvin.log().toStdString();

    AccessibleApp settings(sorvin.pid());
    ASSERT_TRUE(waitFor([&] { return settings.press(QStringLiteral("Dictionary")); }, 20000))
        << "no Dictionary pane: " << settings.dump().toStdString();
    const QString word = QStringLiteral("Tenmeters");
    ASSERT_TRUE(waitFor([&] { return settings.setText(QStringLiteral("Add a word"), word); }, 10000))
        << settings.dump().toStdString();
    ASSERT_TRUE(waitFor([&] { return settings.press(QStringLiteral("Add")); }, 10000)) << settings.dump().toStdString();
    ASSERT_TRUE(waitFor([&] {
        const auto rows = queryStore(sorvin.storePath(), QStringLiteral("SELECT text FROM dictionary_entry"));
        return rows && rows->size() == 1 && rows->front().at(QStringLiteral("text")).toString() == word;
    }, 10000)) << "the word never reached the dictionary\n" << sorvin.log().toStdString();

    ASSERT_TRUE(editor.setText(QString()));
    ASSERT_NO_FATAL_FAILURE(bringToFront(editor));
    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    ASSERT_TRUE(waitFor([&] { return records().size() == 2; }, 30000)) << sorvin.log().toStdString();
    const std::vector<int> sizes = cleanupPromptTokens();
    ASSERT_EQ(sizes.size(), 2u) << sorvin.log().toStdString();
    ASSERT_EQ(words(records()[0].at(QStringLiteral("rawText")).toString()),
              words(records()[1].at(QStringLiteral("rawText")).toString()))
        << "the same words were heard both times";
    // The hint is a sentence of some thirty words around the term: no tokenizer makes that
    // fewer than 30 tokens, and nothing else in the prompt changed.
    EXPECT_GE(sizes[1] - sizes[0], 30) << "prompt tokens " << sizes[0] << " then " << sizes[1];
}

TEST_F(MainRoad, DictatingIntoSorvinsOwnWindowOffersTheTextForCopying)
{
    if (!TrayHost::isInstalled())
        SORVIN_MISSING_PREREQUISITE() << "trayer is not installed";
    TrayHost tray;
    QString why;
    ASSERT_TRUE(tray.start(driver, &why)) << why.toStdString();
    sorvin.usePlainRoad();
    ASSERT_TRUE(sorvin.start(&why)) << why.toStdString();
    std::optional<DesktopDriver::Window> icon;
    ASSERT_TRUE(waitFor([&] { return (icon = dockedIcon(driver, sorvin.pid(), tray.pid())) || !sorvin.isRunning(); }, 20000)
                && icon) << "no icon docked\n" << sorvin.log().toStdString();

    // The tray menu, and in it Settings…, the second item from the bottom. A menu that has just
    // mapped may not hold the keyboard yet, so keys that went nowhere are sent again, and a menu
    // they closed is opened again.
    const auto isMenu = [&](const DesktopDriver::Window &w) { return w.overrideRedirect && w.id != icon->id; };
    const auto menuOpen = [&] {
        const auto windows = viewableWindowsOf(driver, sorvin.pid());
        return std::any_of(windows.begin(), windows.end(), isMenu);
    };
    std::optional<RunningApp> front;
    const auto settingsInFront = [&] {
        front = workspace.frontmostApplication();
        return front && front->pid == sorvin.pid();
    };
    for (int attempt = 0; attempt < 4 && !settingsInFront(); ++attempt) {
        if (!menuOpen()) {
            ASSERT_TRUE(clickDockedIcon(driver, sorvin.pid(), tray.pid())) << "the pointer never came over the docked icon";
            ASSERT_TRUE(waitFor(menuOpen, 10000)) << "no menu opened";
        }
        for (const unsigned key : {keysym::up, keysym::up, keysym::returnKey}) {
            driver.press(key);
            driver.release(key);
        }
        driver.sync();
        (void)waitFor(settingsInFront, 3000);
    }
    ASSERT_TRUE(settingsInFront()) << "the settings window never came to the front\n" << sorvin.log().toStdString();
    EXPECT_EQ(front->appId.toStdString(), "se.quentor.sorvin") << "Sorvin's windows carry its desktop id";

    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    ASSERT_TRUE(waitFor([&] { return !records().empty(); }, 15000)) << "no history record\n" << sorvin.log().toStdString();
    ASSERT_TRUE(sorvin.stop()) << sorvin.log().toStdString();
    const auto rows = records();
    ASSERT_EQ(rows.size(), 1u) << storeError.toStdString();
    EXPECT_EQ(rows[0].at(QStringLiteral("insertionSucceeded")).toLongLong(), 0) << "nothing took the paste";
    // The menu's keys sent again while no menu held the keyboard reach the editor (a Return, a
    // new line) on a busy machine; no word of the dictation may.
    EXPECT_EQ(editor.text().trimmed(), QString());
    tray.stop();
    EXPECT_TRUE(waitFor([&] { return !driver.hasSelectionOwner("_NET_SYSTEM_TRAY_S0"); })) << "the next run finds no tray";
}

// Sorvin on an X server of its own mutes the output while right Ctrl is held; however it ends
// in the middle of that recording, the sound comes back.
TEST(SoundOutputAtTheEnd, ComesBackHoweverSorvinEndsMidRecording)
{
    QString why;
    const auto pulse = PulseSession::start(&why);
    ASSERT_TRUE(pulse) << why.toStdString();
    const auto sinkMuted = [&]() -> std::optional<bool> {
        const auto out = pulse->pactl({QStringLiteral("get-sink-mute"), pulse->sinkName()});
        return out ? std::optional<bool>(out->contains(QLatin1String("yes"))) : std::nullopt;
    };
    enum class End { serverGone, hangUp, terminate };
    const struct {
        End end;
        const char *name;
        int exitCode;
    } cases[] = {{End::serverGone, "its X server dies", 1}, {End::hangUp, "SIGHUP", 0}, {End::terminate, "SIGTERM", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pulse->pactl({QStringLiteral("set-sink-mute"), pulse->sinkName(), QStringLiteral("0")}));
        XvfbSession server;
        ASSERT_TRUE(server.start()) << server.errorText().toStdString();
        DesktopDriver driver(server.display());
        ASSERT_TRUE(driver.ok());
        SorvinRun sorvin;
        sorvin.usePlainRoad();
        sorvin.setDefault(QStringLiteral("muteOutputWhileDictating"), true);
        sorvin.setDisplay(server.display());
        ASSERT_TRUE(sorvin.start(&why)) << why.toStdString();
        ASSERT_TRUE(sorvin.waitForLog(kReadyLine, 20000)) << sorvin.log().toStdString();

        // The key watch starts a little after the ready line: a press before it goes unseen.
        bool muted = false;
        for (int attempt = 0; attempt < 10 && !muted; ++attempt) {
            driver.press(keysym::controlR);
            driver.sync();
            muted = waitFor([&] { return sinkMuted() == true; }, 2000);
            if (!muted) {
                driver.release(keysym::controlR);
                driver.sync();
            }
        }
        ASSERT_TRUE(muted) << "the output was never muted\n" << sorvin.log().toStdString();

        switch (c.end) {
        case End::serverGone: server.stop(); break;
        case End::hangUp: ::kill(pid_t(sorvin.pid()), SIGHUP); break;
        case End::terminate: ::kill(pid_t(sorvin.pid()), SIGTERM); break;
        }
        EXPECT_EQ(sorvin.waitForExit(10000), c.exitCode) << sorvin.log().toStdString();
        EXPECT_EQ(sinkMuted(), false) << sorvin.log().toStdString();
    }
}
