#pragma once

// The fixture of the runs of the real program on the headless desktop: a private microphone, the
// target editor in front, and a person's key presses and speech.

#include "e2e/DesktopRig.h"
#include "e2e/MainRoadRig.h"
#include "platform/linux/x11/EwmhWorkspace.h"
#include "support/Prerequisite.h"
#include "support/PulseSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace sorvin::test {

inline const QString kReadyLine = QStringLiteral("no tray host on this desktop; the menu is not shown");
inline const QString kSpoken = QStringLiteral("go forward ten meters");
inline const QString kCopied = QStringLiteral("what the user copied");

// Lower case, letters, digits and single spaces: pocketsphinx's words without any casing or
// punctuation a later step may add.
inline QString words(const QString &text)
{
    static const QRegularExpression nonWord(QStringLiteral("[^\\w]+"));
    return text.toLower().replace(nonWord, QStringLiteral(" ")).simplified();
}

// What every run of the real program starts from, on any desktop: a private microphone with the
// recorded speech, the recordings watched, and the program stopped at the end. How a person
// presses and lets go of the dictation key is the desktop's (pressKey, releaseKey).
class SorvinListening : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists(recordedSpeechPath()))
            SORVIN_MISSING_PREREQUISITE() << "needs pocketsphinx-testdata (" << recordedSpeechPath().toStdString() << ")";
        QString why;
        pulse = PulseSession::start(&why);
        ASSERT_TRUE(pulse) << why.toStdString();
        ASSERT_TRUE(recordings.start(&why)) << why.toStdString();
    }

    void TearDown() override
    {
        // What Sorvin said is what tells a failure on a busy machine from a fault: shown whole.
        if (HasFailure()) {
            const bool running = sorvin.isRunning();
            std::fprintf(stderr, "---- Sorvin's log (%s) ----\n%s---- end of Sorvin's log ----\n",
                         running ? "still running" : qPrintable(QStringLiteral("ended, exit code %1").arg(sorvin.exitCode())),
                         qPrintable(sorvin.log()));
        }
        if (sorvin.isRunning()) {
            EXPECT_TRUE(sorvin.stop()) << "Sorvin did not quit on SIGTERM\n" << sorvin.log().toStdString();
        }
    }

    virtual void pressKey() = 0;
    virtual void releaseKey() = 0;

    void launch()
    {
        QString why;
        ASSERT_TRUE(sorvin.start(&why)) << why.toStdString();
        ASSERT_TRUE(sorvin.waitForLog(kReadyLine, 20000)) << "Sorvin never became ready\n" << sorvin.log().toStdString();
    }

    // The speech into the microphone, at once or as fast as it is spoken; back when the daemon
    // has taken all of it.
    enum class Pace { atOnce, speaking };
    void speak(int repeats = 1, Pace pace = Pace::atOnce)
    {
        const QByteArray pcm = recordedSpeech(repeats);
        ASSERT_TRUE(pace == Pace::atOnce ? pulse->feedMicrophone(pcm) : feedAtSpeakingPace(pulse->microphoneFifo(), pcm));
        ASSERT_TRUE(waitForMicrophoneDrained(pulse->microphoneFifo())) << "the microphone never took the speech";
    }

    // Presses the key until Sorvin records. Its ready line comes a little before it watches
    // the key: a press before that goes unseen, and the release of a key that was already down
    // when the watch began counts for nothing, so the next press is a fresh one.
    void pressUntilRecording()
    {
        for (int attempt = 0; attempt < 10; ++attempt) {
            const int before = recordings.created();
            pressKey();
            if (recordings.waitForCreated(before + 1, 2000))
                return;
            releaseKey();
        }
        FAIL() << "Sorvin never started recording\n" << sorvin.log().toStdString();
    }

    bool waitForText(TargetEditor &which, const QString &expected, int timeoutMs = 15000)
    {
        return waitFor([&] { return words(which.text()) == expected; }, timeoutMs);
    }

    // The history as the store holds it now; empty (with the reason in storeError) when it
    // cannot be read.
    std::vector<StoreRow> records()
    {
        auto rows = queryStore(sorvin.storePath(),
                               QStringLiteral("SELECT rawText, cleanedText, wasCleaned, insertionSucceeded, engine, "
                                              "transcribeSeconds, appName, bundleId FROM dictation_record ORDER BY timestamp"),
                               &storeError);
        return rows.value_or(std::vector<StoreRow>{});
    }

    std::unique_ptr<PulseSession> pulse;
    RecordingWatch recordings;
    SorvinRun sorvin;
    QElapsedTimer sinceRelease;
    QString storeError;
};

// The runs on the X11 desktop of DesktopRig: right Ctrl through XTest, windows brought to the
// front as a pager does.
class SpeakingToSorvin : public SorvinListening {
protected:
    void SetUp() override
    {
        SorvinListening::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_TRUE(driver.ok()) << "no connection to the X server";
    }

    void bringToFront(qint64 pid)
    {
        ASSERT_TRUE(waitFor([&] {
            const auto front = workspace.frontmostApplication();
            if (front && front->pid == pid)
                return true;
            driver.activate(pid);
            return false;
        }, 10000)) << "the window of " << pid << " never came to the front";
    }

    void pressKey() override { driver.press(keysym::controlR); }
    void releaseKey() override
    {
        driver.release(keysym::controlR);
        driver.sync();
    }

    // Holds right Ctrl while the speech plays, then lets go; sinceRelease starts at the release.
    void holdAndSpeak(int repeats = 1, Pace pace = Pace::atOnce)
    {
        ASSERT_NO_FATAL_FAILURE(pressUntilRecording());
        ASSERT_NO_FATAL_FAILURE(speak(repeats, pace));
        // A hold is longer than a tap on the server's clock, however fast the speech went in.
        driver.release(keysym::controlR, 300);
        driver.sync();
        sinceRelease.start();
    }

    DesktopDriver driver;
    EwmhWorkspace workspace;
};

// The runs that dictate into the tests' target editor.
class MainRoad : public SpeakingToSorvin {
protected:
    void SetUp() override
    {
        SpeakingToSorvin::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        QString why;
        ASSERT_TRUE(editor.start(&why)) << why.toStdString();
        ASSERT_NO_FATAL_FAILURE(bringToFront(editor));
    }

    using SpeakingToSorvin::bringToFront;
    void bringToFront(TargetEditor &which) { SpeakingToSorvin::bringToFront(which.pid()); }

    // Bounded wait for the clipboard's text, as another client reads it, to be `text`.
    bool waitForClipboardText(const QString &text, int timeoutMs = 10000)
    {
        return waitFor([&] {
            const auto clip = editor.readClipboard();
            return clip && clip->count(QStringLiteral("text/plain")) && clip->at(QStringLiteral("text/plain")) == text.toUtf8();
        }, timeoutMs);
    }

    // The plain road cleaned up at level low by the tiny local model of the fixtures.
    void useTinyLocalModel()
    {
        const QString fixture = QStringLiteral(SORVIN_SOURCE_DIR "/tests/fixtures/inference/tiny-qwen3");
        const QString models = sorvin.dataHome() + QStringLiteral("/Sorvin/MLXModels/models/mlx-community/Qwen3-4B-4bit");
        ASSERT_TRUE(QDir().mkpath(models));
        for (const char *name : {"config.json", "model.safetensors", "tokenizer.json", "tokenizer_config.json"})
            ASSERT_TRUE(QFile::copy(fixture + QLatin1Char('/') + QLatin1String(name),
                                    models + QLatin1Char('/') + QLatin1String(name)))
                << name;
        sorvin.usePlainRoad();
        sorvin.setDefault(QStringLiteral("cleanupBackend"), QStringLiteral("mlx"));
        sorvin.setDefault(QStringLiteral("cleanupLevel"), QStringLiteral("low"));
    }

    // The prompt sizes of the clean-up passes logged so far, in order (the log names no text).
    std::vector<int> cleanupPromptTokens()
    {
        static const QRegularExpression line(QStringLiteral("\\[cleanup\\] cleanup pass: (\\d+) prompt tokens"));
        std::vector<int> sizes;
        for (auto it = line.globalMatch(sorvin.log()); it.hasNext();)
            sizes.push_back(it.next().captured(1).toInt());
        return sizes;
    }

    TargetEditor editor;
};


}  // namespace sorvin::test
