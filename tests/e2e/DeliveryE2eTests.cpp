// Text delivery on a real X11 desktop: the paste chord into the target editor, the clipboard put
// back, and a pasted word rewritten through AT-SPI.

#include "e2e/DesktopRig.h"
#include "e2e/EditorInFront.h"
#include "pipeline/InPlaceRewriter.h"
#include "pipeline/TextInserter.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/x11/EwmhWorkspace.h"
#include "platform/linux/x11/QtPasteboard.h"
#include "platform/linux/x11/XTestKeySynthesizer.h"
#include "support/Prerequisite.h"
#include "support/VirtualClock.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;
using InsertResult = TextInserter::InsertResult;

namespace {

class DeliveryOnDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startEditorInFront(editor, workspace, accessibility));
    }

    // Runs one insertion: the chord goes out at once, the editor shows the text, then the clock
    // runs out the restore delay.
    TaskHandle<InsertResult> startInsert(const QString &text, ToneCategory tone = ToneCategory::other)
    {
        auto task = spawn([this, text, tone] { return inserter.insert(text, tone); });
        clock.runUntilIdle();
        return task;
    }

    VirtualClock clock;
    QtPasteboard pasteboard;
    XTestKeySynthesizer keys;
    AtspiAccessibility accessibility;
    EwmhWorkspace workspace;
    TextInserter inserter{pasteboard, keys, accessibility, workspace};
    TargetEditor editor;
};

}  // namespace

TEST_F(DeliveryOnDesktop, PastesIntoTheEditorAndRestoresTheClipboard)
{
    ASSERT_TRUE(editor.ownClipboardWithImageAndText(QStringLiteral("what the user copied")));
    ASSERT_TRUE(waitFor([&] { return !pasteboard.items().empty(); }));
    QByteArray png;
    const std::vector<PasteboardItem> before = pasteboard.items();
    for (const auto &[type, data] : before.front())
        if (type == QLatin1String("image/png"))
            png = data;
    ASSERT_TRUE(png.startsWith("\x89PNG"));

    auto task = startInsert(QStringLiteral("Hello from Sorvin, 😀 and café."));
    EXPECT_TRUE(waitFor([&] { return editor.text() == QStringLiteral("Hello from Sorvin, 😀 and café."); }))
        << editor.text().toStdString();

    clock.advanceSeconds(TextInserter::kRestoreDelaySeconds);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.task().result(), InsertResult::pasted);

    // Another client reads both of what was there before, byte for byte (once its toolkit has
    // taken note of the new owner).
    std::map<QString, QByteArray> clip;
    EXPECT_TRUE(waitFor([&] {
        clip = editor.readClipboard().value_or(std::map<QString, QByteArray>{});
        return clip.count(QStringLiteral("image/png")) > 0;
    })) << "the image did not come back";
    EXPECT_EQ(clip[QStringLiteral("image/png")], png);
    EXPECT_EQ(clip[QStringLiteral("text/plain")], QByteArray("what the user copied"));
}

TEST_F(DeliveryOnDesktop, TwoDictationsInARowReadAsTwoSentences)
{
    // Into an empty field, then after the first: one space between them, none before the first.
    auto first = startInsert(QStringLiteral("A."));
    ASSERT_TRUE(waitFor([&] { return editor.text() == QStringLiteral("A."); })) << editor.text().toStdString();
    clock.advanceSeconds(TextInserter::kRestoreDelaySeconds);
    auto second = startInsert(QStringLiteral("B."));
    EXPECT_TRUE(waitFor([&] { return editor.text() == QStringLiteral("A. B."); })) << editor.text().toStdString();
    clock.advanceSeconds(TextInserter::kRestoreDelaySeconds);

    // After a space nothing is added.
    ASSERT_TRUE(editor.setText(QStringLiteral("Note: ")));
    auto third = startInsert(QStringLiteral("C."));
    EXPECT_TRUE(waitFor([&] { return editor.text() == QStringLiteral("Note: C."); })) << editor.text().toStdString();
    clock.advanceSeconds(TextInserter::kRestoreDelaySeconds);
    ASSERT_TRUE(third.isDone());
}

TEST_F(DeliveryOnDesktop, ACopyDuringTheDelayIsKept)
{
    ASSERT_TRUE(editor.ownClipboardWithText(QStringLiteral("before")));
    ASSERT_TRUE(waitFor([&] { return !pasteboard.items().empty(); }));

    auto task = startInsert(QStringLiteral("dictated words"));
    ASSERT_TRUE(waitFor([&] { return editor.text() == QStringLiteral("dictated words"); })) << editor.text().toStdString();
    const auto countAfterPaste = pasteboard.changeCount();
    ASSERT_TRUE(editor.ownClipboardWithText(QStringLiteral("copied meanwhile")));
    ASSERT_TRUE(waitFor([&] { return pasteboard.changeCount() != countAfterPaste; })) << "the new owner was not seen";

    clock.advanceSeconds(TextInserter::kRestoreDelaySeconds);
    ASSERT_TRUE(task.isDone());
    const auto clip = editor.readClipboard();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->count(QStringLiteral("text/plain")) ? clip->at(QStringLiteral("text/plain")) : QByteArray(),
              QByteArray("copied meanwhile"));
}

TEST_F(DeliveryOnDesktop, RewritesAPastedWordInPlace)
{
    ASSERT_TRUE(editor.setText(QStringLiteral("👍 get hub notes: ")));
    const QString pasted = QStringLiteral("I pushed 😀 it to get hub today.");
    auto task = startInsert(pasted);
    ASSERT_TRUE(waitFor([&] { return editor.text().endsWith(pasted); })) << editor.text().toStdString();
    clock.advanceSeconds(TextInserter::kRestoreDelaySeconds);

    const ProcessId pid = ProcessId(editor.pid());
    const InPlaceRewriter::PasteAnchor anchor{
        pid, InPlaceRewriter::focusedElement(accessibility.applicationElement(pid)), pasted, ToneCategory::document};
    ASSERT_TRUE(anchor.element);
    EXPECT_EQ(InPlaceRewriter::rewrite(QStringLiteral("get hub"), QStringLiteral("GitHub"), anchor, accessibility, workspace),
              std::nullopt);
    const QString expected = QStringLiteral("👍 get hub notes: I pushed 😀 it to GitHub today.");
    EXPECT_EQ(editor.text().toStdString(), expected.toStdString());
    // The caret sits right after the replacement, in UTF-16 units.
    const auto caret = anchor.element->selectedTextRange();
    ASSERT_TRUE(caret.ok());
    EXPECT_EQ(caret.value(), (Utf16Range{expected.indexOf(QStringLiteral("GitHub")) + 6, 0}));
}

TEST_F(DeliveryOnDesktop, APasswordFieldIsSecureInput)
{
    ASSERT_TRUE(editor.focus("password"));
    ASSERT_TRUE(waitFor([&] { return accessibility.isSecureInputEnabled(); })) << "focus on the password never seen";
    const auto before = pasteboard.changeCount();
    auto task = startInsert(QStringLiteral("must not land"));
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.task().result(), InsertResult::secureInput);
    EXPECT_EQ(pasteboard.changeCount(), before);

    ASSERT_TRUE(editor.focus("editor"));
    EXPECT_TRUE(waitFor([&] { return !accessibility.isSecureInputEnabled(); }));
}

TEST_F(DeliveryOnDesktop, APasswordFocusedBeforeStartIsSecureInput)
{
    ASSERT_TRUE(editor.focus("password"));
    ASSERT_TRUE(waitFor([&] { return accessibility.isSecureInputEnabled(); }));
    AtspiAccessibility later;  // saw no focus event
    EXPECT_TRUE(later.isSecureInputEnabled());
}

TEST_F(DeliveryOnDesktop, AnEmptyClipboardIsEmptyAgain)
{
    pasteboard.clearContents();
    auto task = startInsert(QStringLiteral("only for the editor"));
    ASSERT_TRUE(waitFor([&] { return editor.text() == QStringLiteral("only for the editor"); }));
    clock.advanceSeconds(TextInserter::kRestoreDelaySeconds);
    ASSERT_TRUE(task.isDone());
    EXPECT_TRUE(waitFor([&] {
        const auto clip = editor.readClipboard();
        return clip && clip->empty();
    })) << "the dictated text stayed on the clipboard";
}

TEST_F(DeliveryOnDesktop, AnotherAppComingToTheFrontIsAnnounced)
{
    std::vector<RunningApp> activated;
    const Subscription subscription = workspace.observeActivation([&](const RunningApp &app) { activated.push_back(app); });
    TargetEditor second;
    QString why;
    ASSERT_TRUE(second.start(&why)) << why.toStdString();
    // The window manager may hold back focus from a new window; asking it again is the user's click.
    ASSERT_TRUE(waitFor([&] {
        if (!activated.empty() && activated.back().pid == second.pid())
            return true;
        second.focus("editor");
        return false;
    }, 10000)) << "front pid " << (workspace.frontmostApplication() ? workspace.frontmostApplication()->pid : 0);
    EXPECT_EQ(workspace.frontmostApplication()->pid, second.pid());
}

TEST_F(DeliveryOnDesktop, PastesWithTheKeyThatTypesVOnDvorak)
{
    const auto setLayout = [](const QStringList &args) { return QProcess::execute(QStringLiteral("setxkbmap"), args) == 0; };
    ASSERT_TRUE(setLayout({QStringLiteral("-layout"), QStringLiteral("us"), QStringLiteral("-variant"), QStringLiteral("dvorak")}));
    struct Back {
        std::function<bool(const QStringList &)> set;
        ~Back() { set({QStringLiteral("-layout"), QStringLiteral("us")}); }
    } back{setLayout};

    const auto layout = keys.currentLayout();
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->id.contains(QLatin1String("Dvorak"))) << layout->id.toStdString();
    EXPECT_EQ(inserter.pasteKeyCode(), 60);  // the key that types "." on the US layout

    auto task = startInsert(QStringLiteral("typed on dvorak"));
    EXPECT_TRUE(waitFor([&] { return editor.text() == QStringLiteral("typed on dvorak"); })) << editor.text().toStdString();
    clock.advanceSeconds(TextInserter::kRestoreDelaySeconds);
}

TEST_F(DeliveryOnDesktop, ManualAccessibilityEnablesTheBusForToolkits)
{
    const auto isEnabled = [] {
        QProcess p;
        p.start(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                 QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                 QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled")});
        return p.waitForFinished(2000) && p.readAllStandardOutput().contains("boolean true");
    };
    ASSERT_FALSE(isEnabled()) << "the private bus starts with accessibility off";
    enableManualAccessibility(accessibility, ProcessId(editor.pid()));
    EXPECT_TRUE(waitFor(isEnabled));
}

TEST_F(DeliveryOnDesktop, TheFrontAppAndItsField)
{
    const auto front = workspace.frontmostApplication();
    ASSERT_TRUE(front);
    // Qt 6.4 under openbox names no desktop file on the window: the id falls back to WM_CLASS.
    EXPECT_EQ(front->appId.toStdString(), "SorvinTargetEditor");
    EXPECT_EQ(front->pid, editor.pid());
    EXPECT_EQ(probeFocusedField(accessibility, front->pid), FieldEditability::editable);
    EXPECT_TRUE(accessibility.isTrusted(false));
}

// xfce4-clipman takes every text it can read off the clipboard into its history (and writes its
// file a moment later), and puts its last entry back whenever the clipboard is emptied. The user
// copies with xclip, whose texts it records at once.
TEST_F(DeliveryOnDesktop, AClipboardHistoryToolNeitherKeepsTheTextNorTakesTheClipboard)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xfce4-clipman")).isEmpty())
        SORVIN_MISSING_PREREQUISITE() << "xfce4-clipman is not installed";
    const QString history = QDir::homePath() + QStringLiteral("/.cache/xfce4/clipman/textsrc");
    QFile::remove(history);
    const auto kept = [&] {
        QFile file(history);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // The copy is made once this process has taken note of it, as it would have long before a
    // dictation (a write stamped earlier than the copy would not take).
    int changes = 0;
    const QMetaObject::Connection counting =
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, [&](QClipboard::Mode mode) {
            changes += mode == QClipboard::Clipboard;
        });
    struct Disconnect {
        const QMetaObject::Connection &c;
        ~Disconnect() { QObject::disconnect(c); }
    } disconnect{counting};
    const auto userCopies = [&](const QString &text) {
        const int before = changes;
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
        xclip.write(text.toUtf8());
        xclip.closeWriteChannel();
        // It stays behind, owning the text.
        return xclip.waitForFinished(3000) && xclip.exitCode() == 0 && waitFor([&] { return changes > before; });
    };
    QProcess clipman;
    clipman.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    clipman.start(QStringLiteral("xfce4-clipman"), QStringList());
    ASSERT_TRUE(clipman.waitForStarted(5000));
    struct Stop {
        QProcess &p;
        ~Stop()
        {
            p.kill();
            p.waitForFinished(3000);
        }
    } stop{clipman};

    // Watching once the user's copy is in its history; a copy made before it watched goes unseen,
    // so the user copies again now and then.
    int polls = 0;
    ASSERT_TRUE(waitFor([&] {
        if (polls++ % 25 == 0 && !userCopies(QStringLiteral("copy 0")))
            return false;
        return kept().contains(QStringLiteral("copy 0"));
    }, 20000)) << "xfce4-clipman never took note of the clipboard";

    QString copied = QStringLiteral("copy 0");
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        if (i % 5 == 4) {  // now and then the user copies something new between two dictations
            copied = QStringLiteral("copy %1").arg(i);
            ASSERT_TRUE(userCopies(copied));
        }
        ASSERT_TRUE(editor.setText(QString()));
        const QString dictated = QStringLiteral("dictation %1").arg(i);
        auto task = startInsert(dictated);
        ASSERT_TRUE(waitFor([&] { return editor.text() == dictated; })) << editor.text().toStdString();
        clock.advanceSeconds(TextInserter::kRestoreDelaySeconds);
        ASSERT_TRUE(task.isDone());
        EXPECT_EQ(task.task().result(), InsertResult::pasted);
        EXPECT_TRUE(waitFor([&] {
            const auto clip = editor.readClipboard();
            return clip && clip->count(QStringLiteral("text/plain")) &&
                   clip->at(QStringLiteral("text/plain")) == copied.toUtf8();
        })) << "the clipboard was not put back";
    }
    // A last copy in the history: it watched to the end and its file holds all it kept.
    polls = 0;
    ASSERT_TRUE(waitFor([&] {
        if (polls++ % 25 == 0 && !userCopies(QStringLiteral("after the dictations")))
            return false;
        return kept().contains(QStringLiteral("after the dictations"));
    }, 20000)) << kept().toStdString();
    EXPECT_FALSE(kept().contains(QStringLiteral("dictation "))) << kept().toStdString();
}

// A copy made a moment before the paste carries a later server time than any this process has
// seen, and the server ignores an older claim on the clipboard: such a copy is never what gets
// pasted in place of the dictation.
TEST_F(DeliveryOnDesktop, ACopyMadeJustBeforeIsNeverPastedInsteadOfTheText)
{
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(editor.setText(QString()));
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
        const QByteArray copied = QStringLiteral("just copied %1").arg(i).toUtf8();
        xclip.write(copied);
        xclip.closeWriteChannel();
        ASSERT_TRUE(xclip.waitForFinished(3000));
        // Owned by it now; asked without this process's event loop, which would take in the notice.
        bool owned = false;
        for (int attempt = 0; attempt < 100 && !owned; ++attempt) {
            QProcess out;
            out.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
            owned = out.waitForFinished(3000) && out.readAllStandardOutput() == copied;
        }
        ASSERT_TRUE(owned);
        const QString dictated = QStringLiteral("dictation %1").arg(i);
        auto task = startInsert(dictated);
        if (task.isDone()) {  // the claim did not take: nothing is pasted
            EXPECT_EQ(task.task().result(), InsertResult::pasteFailed);
            EXPECT_EQ(editor.text(), QString());
            continue;
        }
        EXPECT_TRUE(waitFor([&] { return editor.text() == dictated; })) << editor.text().toStdString();
        clock.advanceSeconds(TextInserter::kRestoreDelaySeconds);
        ASSERT_TRUE(task.isDone());
    }
}

TEST(DeliveryIntoATopLevelEditor, TheFirstPasteLandsInAnEditorFocusedBeforeStart)
{
    VirtualClock clock;
    EwmhWorkspace workspace;
    TargetEditor editor;
    {
        AtspiAccessibility probe;
        ASSERT_TRUE(startEditorInFront(editor, workspace, probe, {QStringLiteral("--top-level")}));
    }
    // Started after the editor took the focus: it has seen no focus event.
    AtspiAccessibility accessibility;
    QtPasteboard pasteboard;
    XTestKeySynthesizer keys;
    TextInserter inserter{pasteboard, keys, accessibility, workspace};
    auto task = spawn([&] { return inserter.insert(QStringLiteral("first words")); });
    clock.runUntilIdle();
    EXPECT_TRUE(waitFor([&] { return editor.text() == QStringLiteral("first words"); })) << editor.text().toStdString();
    clock.advanceSeconds(TextInserter::kRestoreDelaySeconds);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.task().result(), InsertResult::pasted);
}

TEST(WorkspaceCopies, OtherCopiesQuitOrAreForced)
{
    EwmhWorkspace workspace;
    QProcess polite, stubborn;
    polite.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--sorvin-idle")});
    stubborn.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--sorvin-idle-stubborn")});
    ASSERT_TRUE(polite.waitForReadyRead(5000));
    ASSERT_TRUE(stubborn.waitForReadyRead(5000));
    const auto politePid = ProcessId(polite.processId());
    const auto stubbornPid = ProcessId(stubborn.processId());

    const std::vector<ProcessId> copies = workspace.otherRunningCopies();
    EXPECT_NE(std::find(copies.begin(), copies.end(), politePid), copies.end());
    EXPECT_NE(std::find(copies.begin(), copies.end(), stubbornPid), copies.end());
    EXPECT_EQ(std::find(copies.begin(), copies.end(), ProcessId(QCoreApplication::applicationPid())), copies.end());

    workspace.requestQuit(politePid);
    workspace.requestQuit(stubbornPid);
    EXPECT_TRUE(waitFor([&] { return workspace.isTerminated(politePid); }));
    EXPECT_FALSE(workspace.isTerminated(stubbornPid));
    workspace.forceQuit(stubbornPid);
    EXPECT_TRUE(waitFor([&] { return workspace.isTerminated(stubbornPid); }));
}

TEST(AtspiOffsets, ConvertBetweenCodePointsAndUtf16)
{
    // "a😀b🎉" : code points a, 😀, b, 🎉 ; UTF-16 units 1, 2, 1, 2.
    const QString text = QStringLiteral("a😀b🎉");
    const struct {
        qsizetype codePoint, utf16;
    } table[] = {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 6}};
    for (const auto &row : table) {
        EXPECT_EQ(utf16OffsetOfCodePoint(text, row.codePoint), row.utf16) << row.codePoint;
        EXPECT_EQ(codePointOffsetOfUtf16(text, row.utf16), row.codePoint) << row.utf16;
    }
    EXPECT_EQ(utf16OffsetOfCodePoint(text, 99), text.size());  // clamps to the end
    EXPECT_EQ(codePointOffsetOfUtf16(text, 99), 4);
    EXPECT_EQ(codePointOffsetOfUtf16(QStringLiteral("\xD83D"), 1), 1);  // a lone surrogate is one
}
