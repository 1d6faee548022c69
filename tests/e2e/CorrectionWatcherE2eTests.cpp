// Learning from corrections on a real X11 desktop: a paste into the target editor, the user's
// typing over it (XTest), the watcher reading the editor through AT-SPI.

#include "e2e/DesktopRig.h"
#include "e2e/EditorInFront.h"
#include "pipeline/InPlaceRewriter.h"
#include "pipeline/TextInserter.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/x11/EwmhWorkspace.h"
#include "platform/linux/language/HunspellSpellChecker.h"
#include "platform/linux/x11/QtPasteboard.h"
#include "platform/linux/x11/XTestKeySynthesizer.h"
#include "stores/CorrectionWatcher.h"
#include "support/Prerequisite.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace sorvin;
using namespace sorvin::test;

namespace sorvin {
inline void PrintTo(const LearnedPair &p, std::ostream *os)
{
    *os << '{' << p.heard.toStdString() << " -> " << p.text.toStdString() << '}';
}
}  // namespace sorvin

namespace {

class CorrectionWatcherOnDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startEditorInFront(editor, workspace, accessibility));
        watcher.onLearned = [this](const std::vector<LearnedPair> &pairs) {
            learned.insert(learned.end(), pairs.begin(), pairs.end());
        };
    }

    ProcessId pid() const { return ProcessId(editor.pid()); }
    AccessibleElementRef focusedField() { return InPlaceRewriter::focusedElement(accessibility.applicationElement(pid())); }

    // Pastes `text` at the editor's caret the way a dictation does, then starts watching.
    void pasteAndWatch(const QString &before, const QString &text)
    {
        ASSERT_TRUE(editor.setText(before));
        auto task = spawn([this, text] { return inserter.insert(text); });
        clock.runUntilIdle();
        ASSERT_TRUE(waitFor([&] { return editor.text() == before + text; })) << editor.text().toStdString();
        clock.advanceSeconds(TextInserter::kRestoreDelaySeconds);
        ASSERT_TRUE(task.isDone());
        ASSERT_EQ(task.task().result(), TextInserter::InsertResult::pasted);
        watcher.start(text, pid(), QStringLiteral("en"));
        ASSERT_TRUE(watcher.isWatching());
    }

    // The user selects `words` and types `replacement` over them.
    void typeOver(const QString &words, const QString &replacement)
    {
        const QString value = editor.text();
        const qsizetype at = value.lastIndexOf(words);
        ASSERT_GE(at, 0);
        const AccessibleElementRef field = focusedField();
        ASSERT_TRUE(field);
        ASSERT_TRUE(field->setSelectedTextRange(Utf16Range{at, words.size()}).ok());
        ASSERT_TRUE(waitFor([&] {
            const auto range = field->selectedTextRange();
            return range.ok() && range.value() == Utf16Range{at, words.size()};
        }));
        type(replacement);
        QString expected = value;
        expected.replace(at, words.size(), replacement);
        ASSERT_TRUE(waitFor([&] { return editor.text() == expected; })) << editor.text().toStdString();
    }

    void type(const QString &text)
    {
        const auto layout = keys.currentLayout();
        ASSERT_TRUE(layout);
        for (const QChar ch : text) {
            const auto key = keys.keyCodeTyping(*layout, ch.toLower().unicode());
            ASSERT_TRUE(key) << "no key types " << ch.toLatin1();
            ASSERT_TRUE(keys.postKeyChord(*key, ch.isUpper() ? unsigned(KeyModifier::shift) : 0u));
        }
    }

    // Lets the app's events in while the virtual time runs on in `step`s, until `done` or the
    // time is out; whether `done` came.
    bool runClockUntil(const std::function<bool()> &done, double limitSeconds, double step = 0.25)
    {
        const Instant end = clock.now() + seconds(limitSeconds);
        bool came = false;
        waitFor([&] {
            came = done();
            if (came || clock.now() >= end)
                return true;
            clock.advance(std::min(seconds(step), end - clock.now()));
            return false;
        }, 15000);
        return came;
    }

    VirtualClock clock;
    QtPasteboard pasteboard;
    XTestKeySynthesizer keys;
    AtspiAccessibility accessibility;
    EwmhWorkspace workspace;
    TextInserter inserter{pasteboard, keys, accessibility, workspace};
    HunspellSpellChecker spellChecker;
    CorrectionWatcher watcher{accessibility, spellChecker};
    TargetEditor editor;
    std::vector<LearnedPair> learned;
};

}  // namespace

TEST_F(CorrectionWatcherOnDesktop, LearnsWhatTheUserTypesOverThePaste)
{
    // Characters outside the BMP before the paste: AT-SPI counts them once, UTF-16 twice.
    pasteAndWatch(QStringLiteral("😀 notes 👍: "), QStringLiteral("I pushed it to get hub today."));
    typeOver(QStringLiteral("get hub"), QStringLiteral("GitHub"));

    EXPECT_TRUE(runClockUntil([&] { return !learned.empty(); }, 20)) << "nothing learned";
    EXPECT_EQ(learned, (std::vector<LearnedPair>{{QStringLiteral("get hub"), QStringLiteral("GitHub")}}));
    EXPECT_TRUE(watcher.isWatching());
}

TEST_F(CorrectionWatcherOnDesktop, LearnsAWordTheDictionaryDoesNotKnow)
{
    if (!spellChecker.hasLanguage(QStringLiteral("en")))
        SORVIN_MISSING_PREREQUISITE() << "no English Hunspell dictionary";
    pasteAndWatch(QString(), QStringLiteral("we met over there today"));
    typeOver(QStringLiteral("met"), QStringLiteral("meet"));      // a word of the dictionary
    typeOver(QStringLiteral("there"), QStringLiteral("thier"));  // not one
    EXPECT_TRUE(runClockUntil([&] { return !learned.empty(); }, 20)) << "nothing learned";
    EXPECT_EQ(learned, (std::vector<LearnedPair>{{QStringLiteral("there"), QStringLiteral("thier")}}));
}

TEST_F(CorrectionWatcherOnDesktop, APasswordFieldYieldsNothing)
{
    ASSERT_TRUE(editor.focus("password"));
    ASSERT_TRUE(waitFor([&] { return accessibility.isSecureInputEnabled(); })) << "focus on the password never seen";
    type(QStringLiteral("get hub"));
    watcher.start(QStringLiteral("get hub"), pid(), QStringLiteral("en"));
    EXPECT_FALSE(watcher.isWatching());

    type(QStringLiteral("2"));
    EXPECT_FALSE(runClockUntil([&] { return !learned.empty(); }, 10));
    ASSERT_TRUE(editor.focus("editor"));
}

TEST_F(CorrectionWatcherOnDesktop, MovingTheFocusEndsTheWatch)
{
    pasteAndWatch(QString(), QStringLiteral("see you at get hub"));
    ASSERT_TRUE(editor.focus("password"));
    EXPECT_TRUE(waitFor([&] { return !watcher.isWatching(); })) << "the focus event did not end the watch";
    ASSERT_TRUE(editor.focus("editor"));
}

TEST_F(CorrectionWatcherOnDesktop, TheWatchEndsAfterAMinute)
{
    pasteAndWatch(QString(), QStringLiteral("I pushed it to get hub today."));
    EXPECT_FALSE(runClockUntil([&] { return !watcher.isWatching(); }, CorrectionWatcher::ceilingSeconds - 0.5, 1.0));
    EXPECT_TRUE(runClockUntil([&] { return !watcher.isWatching(); }, 1.0));
    EXPECT_FALSE(watcher.isWatching());

    typeOver(QStringLiteral("get hub"), QStringLiteral("GitHub"));
    EXPECT_FALSE(runClockUntil([&] { return !learned.empty(); }, 10));
}
