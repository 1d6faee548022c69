// The clipboard at quit on a real X server: what Sorvin holds is offered to a running clipboard
// manager, and Sorvin lets go of it whether the manager answers or not, so the application's own
// end has nothing left to wait for; with no manager it is held to the end.

#include "e2e/DesktopRig.h"
#include "platform/linux/x11/ClipboardManagerHandover.h"
#include "support/Prerequisite.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace sorvin;
using namespace sorvin::test;

namespace {

bool selectionHasOwner(const char *name)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    bool owned = false;
    if (!xcb_connection_has_error(c)) {
        auto *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        if (atom) {
            auto *owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
            owned = owner && owner->owner != XCB_NONE;
            std::free(owner);
        }
        std::free(atom);
    }
    xcb_disconnect(c);
    return owned;
}

void holdClipboard(const QString &text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    QGuiApplication::clipboard()->setText(text, QClipboard::Selection);
    ASSERT_TRUE(waitFor([] { return QGuiApplication::clipboard()->ownsClipboard(); }));
}

}  // namespace

// GNOME keeps the text of an X11 owner that quits, but empties the clipboard of one that lets go
// of it first: without a manager the selections are held to the program's end.
TEST(ClipboardAtQuit, WithoutAManagerTheClipboardIsNotLetGo)
{
    ASSERT_FALSE(selectionHasOwner("CLIPBOARD_MANAGER")) << "the test desktop runs no clipboard manager";
    holdClipboard(QStringLiteral("copied before the dictation"));
    handClipboardToManager(std::chrono::milliseconds(300));
    EXPECT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
    EXPECT_TRUE(QGuiApplication::clipboard()->ownsSelection());
    EXPECT_TRUE(selectionHasOwner("CLIPBOARD"));
    if (!QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        ASSERT_TRUE(waitFor([&] { return xclip.state() == QProcess::NotRunning; }));
        EXPECT_EQ(xclip.readAllStandardOutput(), QByteArrayLiteral("copied before the dictation"));
    }
}

// xfce4-clipman owns CLIPBOARD_MANAGER but never answers a request to save: the wait ends at its
// bound, the selections are let go, and the manager serves its copy of the text from then on.
TEST(ClipboardAtQuit, AManagerThatNeverAnswersKeepsTheTextAndIsNotWaitedFor)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xfce4-clipman")).isEmpty())
        SORVIN_MISSING_PREREQUISITE() << "xfce4-clipman is not installed";
    QProcess clipman;
    clipman.start(QStringLiteral("xfce4-clipman"), QStringList());
    const std::unique_ptr<QProcess, void (*)(QProcess *)> stop(&clipman, [](QProcess *p) {
        p->kill();
        p->waitForFinished(3000);
    });
    ASSERT_TRUE(clipman.waitForStarted(5000));
    ASSERT_TRUE(waitFor([] { return selectionHasOwner("CLIPBOARD_MANAGER"); }, 15000)) << "xfce4-clipman did not come up";

    const QString copied = QStringLiteral("copied before the dictation");
    holdClipboard(copied);
    handClipboardToManager(std::chrono::milliseconds(300));
    EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard());
    EXPECT_FALSE(QGuiApplication::clipboard()->ownsSelection());
    EXPECT_TRUE(waitFor([&] { return QGuiApplication::clipboard()->text(QClipboard::Clipboard) == copied; }, 5000))
        << "the manager does not serve the text: " << QGuiApplication::clipboard()->text().toStdString();
}
