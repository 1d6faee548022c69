// What Orca, the screen reader, says to a new user of the real Sorvin program: the first run
// walked with the keyboard alone, page by page; a dictation that could not be pasted; the settings
// window a second start opens, its pane walked with Tab. Orca runs on the headless desktop with
// no speech server: each utterance is read from its debug log, where it logs everything it speaks.

#include "e2e/MainRoadFixture.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;

namespace {

// Orca with its own preferences (no speech server, no braille, no sounds, no key echo) and its
// debug log, line-buffered so each utterance can be read as soon as it is spoken.
class Orca {
public:
    ~Orca()
    {
        // Nothing of it outlives the walk: it keeps no state the test reads afterwards.
        m_process.kill();
        m_process.waitForFinished(2000);
    }

    bool start(QString *whyNot)
    {
        const QString dir = m_dir.path();
        QFile prefs(dir + QStringLiteral("/prefs/user-settings.conf"));
        QFile site(dir + QStringLiteral("/python/sitecustomize.py"));
        if (!QDir().mkpath(dir + QStringLiteral("/prefs")) || !QDir().mkpath(dir + QStringLiteral("/python")) ||
            !prefs.open(QIODevice::WriteOnly) || !site.open(QIODevice::WriteOnly)) {
            *whyNot = QStringLiteral("could not write Orca's preferences");
            return false;
        }
        // A speech factory that does not exist: Orca still logs what it would say, and says it to nobody.
        prefs.write(R"({"general": {"speechServerFactory": "none", "speechFactoryModules": [], "enableBraille": false,
            "enableSound": false, "enableKeyEcho": false, "enableEchoByCharacter": false, "enableEchoByWord": false,
            "enableTutorialMessages": false, "enableMnemonicSpeaking": false, "enablePositionSpeaking": false},
            "profiles": {"default": {"profile": ["Default", "default"]}}, "pronunciations": {}, "keybindings": {}})");
        // Orca opens its debug log with the default (block) buffering.
        site.write("import builtins\n"
                   "_open = builtins.open\n"
                   "def _lined(file, mode='r', buffering=-1, *args, **kwargs):\n"
                   "    if buffering == -1 and 'w' in mode and 'b' not in mode:\n"
                   "        buffering = 1\n"
                   "    return _open(file, mode, buffering, *args, **kwargs)\n"
                   "builtins.open = _lined\n");
        prefs.close();
        site.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PYTHONPATH"), dir + QStringLiteral("/python"));
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        env.insert(QStringLiteral("HOME"), dir);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("/data"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(dir + QStringLiteral("/orca.out"));
        m_process.start(QStringLiteral("orca"), {QStringLiteral("-u"), dir + QStringLiteral("/prefs"),
                                                  QStringLiteral("--debug-file=") + logPath()});
        if (!m_process.waitForStarted(5000)) {
            *whyNot = QStringLiteral("orca did not start: ") + m_process.errorString();
            return false;
        }
        if (!waitFor([&] { return said().contains(QStringLiteral("Screen reader on.")); }, 30000)) {
            *whyNot = QStringLiteral("Orca never said it was on; its output: ") + output();
            return false;
        }
        return true;
    }

    // Every utterance so far, in order.
    QStringList said() const
    {
        QFile log(logPath());
        if (!log.open(QIODevice::ReadOnly))
            return {};
        static const QRegularExpression line(QStringLiteral("SPEECH OUTPUT: '(.*?)'(?: voice=\\w+)? ?\\{"),
                                             QRegularExpression::DotMatchesEverythingOption);
        QStringList out;
        for (auto it = line.globalMatch(QString::fromUtf8(log.readAll())); it.hasNext();)
            out << it.next().captured(1).simplified();
        return out;
    }

    QString output() const
    {
        QFile f(m_dir.path() + QStringLiteral("/orca.out"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).right(4000) : QString();
    }

private:
    QString logPath() const { return m_dir.path() + QStringLiteral("/orca-debug.log"); }

    QTemporaryDir m_dir;
    QProcess m_process;
};

class OrcaWalk : public SpeakingToSorvin {
protected:
    void SetUp() override
    {
        SpeakingToSorvin::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        if (QStandardPaths::findExecutable(QStringLiteral("orca")).isEmpty())
            SORVIN_MISSING_PREREQUISITE() << "needs Orca (orca)";
        QString why;
        ASSERT_TRUE(orca.start(&why)) << why.toStdString();
    }

    // What Orca has said since the last mark.
    QStringList sinceMark() const { return orca.said().mid(m_mark); }
    void mark() { m_mark = int(orca.said().size()); }
    // Utterances stand on lines of their own: "General.\nselected radio button" is one after the
    // other, "\nchecked\n" an utterance of that word alone.
    bool saidSinceMark(const QString &phrase) const
    {
        return (u'\n' + sinceMark().join(u'\n') + u'\n').contains(phrase);
    }

    // Waits until Orca has said each phrase since the last mark.
    void expectSaid(const QStringList &phrases, const QString &when, int timeoutMs = 15000)
    {
        const auto all = [&] {
            return std::all_of(phrases.begin(), phrases.end(), [&](const QString &p) { return saidSinceMark(p); });
        };
        if (waitFor(all, timeoutMs))
            return;
        QStringList missing;
        for (const QString &p : phrases)
            if (!saidSinceMark(p))
                missing << p;
        ADD_FAILURE() << when.toStdString() << ": Orca never said\n  " << missing.join(QStringLiteral("\n  ")).toStdString()
                      << "\nit said:\n  " << sinceMark().join(QStringLiteral("\n  ")).toStdString();
    }

    void key(unsigned sym)
    {
        driver.press(sym);
        driver.release(sym);
        driver.sync();
    }

    // Tabs (at most `limit` times) until Orca has said `target` since the last mark.
    void tabTo(const QString &target, const QString &where, int limit = 15)
    {
        for (int i = 0; i < limit && !saidSinceMark(target); ++i) {
            const qsizetype before = orca.said().size();
            key(keysym::tab);
            // A Tab that moves the focus is said; one that leaves it where it was is not.
            waitFor([&] { return orca.said().size() > before; }, 3000);
        }
        if (!saidSinceMark(target))
            ADD_FAILURE() << where.toStdString() << ": Tab never reached " << target.toStdString() << "; Orca said:\n  "
                          << sinceMark().join(QStringLiteral("\n  ")).toStdString();
    }

    Orca orca;

private:
    int m_mark = 0;
};

// A first-run page as Orca says it: when it comes, then along its Tab stops to the forward button.
struct SaidPage {
    const char *heading;
    QStringList onArrival;
    QStringList alongTheStops;
};

const QString kContinue = QStringLiteral("Continue push button");

const SaidPage kFirstRun[] = {
    {"Welcome to Sorvin", {"STEP 1 OF 9", "Hold the Right Ctrl key anywhere, speak, release"}, {kContinue}},
    {"Microphone", {"STEP 2 OF 9", "Sorvin needs the microphone to hear you", "Microphone access granted"},
     {"Back push button", kContinue}},
    {"Accessibility", {"STEP 3 OF 9", "Your dictation key and the paste work without accessibility", "Accessibility enabled"},
     {kContinue}},
    {"Your dictation key", {"STEP 4 OF 9", "Hold it to talk, release to insert", "Hold Right Ctrl and speak"},
     {"Change… push button.\nHold Right Ctrl and speak", kContinue}},
    {"Which languages do you dictate in?",
     {"STEP 5 OF 9", "Sorvin picks the speech models to match", "English is running on Pocketsphinx"},
     {"Swedish check box not checked", "English check box checked", "Download Parakeet (≈ 2.5 GB) push button", kContinue}},
    {"Try dictating", {"STEP 6 OF 9", "Hold Right Ctrl, say something", "Try dictating text"}, {kContinue}},
    {"AI cleanup", {"STEP 7 OF 9", "Sorvin can polish transcripts before inserting them"},
     {"None.\nnot selected radio button\nInsert the raw transcript exactly", "Low.\nselected radio button\nRemove filler words",
      "Medium.\nnot selected radio button", kContinue}},
    {"Cleanup model", {"STEP 8 OF 9", "Linux has no system language model"},
     {"Qwen3 4B (open model, runs locally)\nselected radio button", "Download Qwen3 4B (≈ 2.3 GB) push button", kContinue}},
    {"You're all set", {"STEP 9 OF 9", "Sorvin works in every app"}, {"Start using Sorvin push button"}},
};

}  // namespace

TEST_F(OrcaWalk, SaysEachPageEachControlAndThePillsNotice)
{
    // The first run, with the keyboard alone: Return on the forward button after Tab has been
    // along the page.
    QString why;
    mark();
    ASSERT_TRUE(sorvin.start(&why)) << why.toStdString();
    expectSaid({QStringLiteral("Welcome to Sorvin")}, QStringLiteral("the first-run window"), 30000);
    ASSERT_NO_FATAL_FAILURE(bringToFront(sorvin.pid()));
    for (const SaidPage &page : kFirstRun) {
        const QString heading = QString::fromUtf8(page.heading);
        if (heading != QStringLiteral("Welcome to Sorvin")) {
            mark();
            key(keysym::returnKey);
        }
        ASSERT_NO_FATAL_FAILURE(expectSaid(QStringList{heading + QStringLiteral(" panel")} + page.onArrival,
                                           QStringLiteral("the page ") + heading + QStringLiteral(" came")));
        if (HasFailure())
            return;
        mark();
        tabTo(page.alongTheStops.back(), heading);
        expectSaid(page.alongTheStops, QStringLiteral("the stops of ") + heading);
        if (HasFailure())
            return;
    }
    key(keysym::returnKey);

    // A dictation with nothing to paste into: the pill's notice.
    mark();
    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    expectSaid({QStringLiteral("notification Couldn't paste here — copied: press Ctrl+V")}, QStringLiteral("the dictation"), 30000);

    // A second start opens the settings: the General pane along its Tab stops, and a switch flipped.
    SorvinRun again;
    again.usePlainRoad();
    mark();
    ASSERT_TRUE(again.start(&why)) << why.toStdString();
    expectSaid({QStringLiteral("Sorvin Settings frame"), QStringLiteral("General.\nselected radio button")},
               QStringLiteral("the settings window"), 30000);
    ASSERT_NO_FATAL_FAILURE(bringToFront(again.pid()));
    mark();
    tabTo(QStringLiteral("Sounds check box not checked"), QStringLiteral("the General pane"), 20);
    expectSaid({QStringLiteral("Languages.\nnot selected radio button"), QStringLiteral("Change dictation key push button"),
                QStringLiteral("Hold Right Ctrl and speak. Double-tap for hands-free."),
                QStringLiteral("Change microphone push button"), QStringLiteral("Sounds check box not checked"),
                QStringLiteral("Play a cue when recording starts and stops.")},
               QStringLiteral("the stops of the General pane"));
    mark();
    key(keysym::space);
    expectSaid({QStringLiteral("\nchecked\n")}, QStringLiteral("Space on Sounds"));
    mark();
    tabTo(QStringLiteral("Launch at login check box not checked"), QStringLiteral("the General pane"));
    expectSaid({QStringLiteral("Mute speakers while dictating check box not checked")}, QStringLiteral("the General pane's end"));
}
