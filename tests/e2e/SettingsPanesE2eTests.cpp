// Settings panes on the headless desktop, where only a real X server shows what they do: a
// language dragged by its handle with the pointer, and the add-rule chooser offering the apps
// whose windows the window manager lists as normal ones.

#include "e2e/DesktopRig.h"
#include "platform/linux/x11/EwmhWorkspace.h"
#include "platform/linux/xdg/XdgAppCatalogue.h"
#include "settings/AppChooser.h"
#include "settings/CleanupPane.h"
#include "settings/LanguageCard.h"
#include "settings/LanguagesPane.h"
#include "settings/PaneWindow.h"
#include "settings/SettingsRig.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace sorvin;
using namespace sorvin::test;

namespace {

// An X tool run to its end while the event loop goes on, so this program sees what it does.
bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!waitFor([&] { return process.state() == QProcess::NotRunning; }, 10000))
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList at(QWidget *widget, QPoint local)
{
    const QPoint p = widget->mapToGlobal(local);
    return {QString::number(p.x()), QString::number(p.y())};
}

template <class Pane>
struct ShownPane {
    explicit ShownPane(PaneServices &services) : window(services)
    {
        window.resize(696, 760);
        window.show();
        window.activateWindow();
    }
    bool ready()
    {
        return waitFor([&] { return window.isActiveWindow(); });
    }
    PaneWindow<Pane> window;
};

}  // namespace

TEST(SettingsOnTheDesktop, DraggingALanguageByItsHandleOntoTheOtherRowSwapsThem)
{
    SettingsRig rig;
    rig.settings->dictationLanguages = {DictationLanguage::english, DictationLanguage::swedish};
    PaneServices services = rig.services();
    ShownPane<LanguagesPane> shown(services);
    ASSERT_TRUE(shown.ready()) << "the pane never came to the front";
    LanguageCard *card = shown.window.pane->languageCard();
    QWidget *handle = card->rowView(DictationLanguage::swedish)->dragHandle();
    LanguageRowView *target = card->rowView(DictationLanguage::english);
    ASSERT_TRUE(handle->isVisible());

    // One xdotool run for the whole gesture: the drag's own event loop holds this program from
    // the first move past the drag distance until the drop, so nothing here could send the rest.
    // Past the drag distance first, then over the other row in steps, as a hand moves.
    const QPoint grip = handle->rect().center();
    const QPoint over = target->rect().center();
    QStringList gesture = QStringList{QStringLiteral("mousemove")} + at(handle, grip);
    gesture << QStringLiteral("mousedown") << QStringLiteral("1");
    for (int dy : {-4, -12, -20})
        gesture << QStringLiteral("sleep") << QStringLiteral("0.1") << QStringLiteral("mousemove") << at(handle, grip + QPoint(0, dy));
    for (int dx : {0, 1, 2})
        gesture << QStringLiteral("sleep") << QStringLiteral("0.1") << QStringLiteral("mousemove") << at(target, over + QPoint(dx, 0));
    gesture << QStringLiteral("sleep") << QStringLiteral("0.2") << QStringLiteral("mouseup") << QStringLiteral("1");
    QProcess hand;
    hand.start(QStringLiteral("xdotool"), gesture);
    ASSERT_TRUE(hand.waitForStarted(5000));

    EXPECT_TRUE(waitFor([&] {
        return rig.settings->dictationLanguages.get() ==
               std::vector<DictationLanguage>{DictationLanguage::swedish, DictationLanguage::english};
    }, 15000)) << "the drop did not swap the languages";
    EXPECT_EQ(card->highlighted(), std::nullopt) << "the highlight goes with the drop";
    waitFor([&] { return hand.state() == QProcess::NotRunning; });
}

TEST(SettingsOnTheDesktop, TheAddRuleChooserOffersTheAppsWithANormalWindowOnly)
{
    // Three programs, each known by a desktop entry: one with a normal window, one whose window
    // is a utility, one whose window is kept off the taskbar.
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    QDir().mkpath(data.filePath(QStringLiteral("applications")));
    for (const char *name : {"alpha", "beta", "gamma"}) {
        QFile entry(data.filePath(QStringLiteral("applications/%1.desktop").arg(QLatin1String(name))));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(QByteArray("[Desktop Entry]\nType=Application\nName=") + QByteArray(name).toUpper() +
                    "\nExec=xmessage\nStartupWMClass=" + name + "\n");
    }
    std::vector<std::unique_ptr<QProcess>> programs;
    for (const char *name : {"alpha", "beta", "gamma"}) {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral("xmessage"), {QStringLiteral("-name"), QLatin1String(name), QLatin1String(name)});
        programs.push_back(std::move(p));
    }
    const auto windowOf = [](const char *name) {
        QByteArray id;
        waitFor([&] {
            run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--classname"), QLatin1String(name)}, &id);
            return !id.trimmed().isEmpty();
        });
        return QString::fromLatin1(id.trimmed().split('\n').value(0));
    };
    const QString beta = windowOf("beta"), gamma = windowOf("gamma");
    ASSERT_FALSE(windowOf("alpha").isEmpty());
    ASSERT_FALSE(beta.isEmpty());
    ASSERT_FALSE(gamma.isEmpty());
    ASSERT_TRUE(run(QStringLiteral("xprop"), {QStringLiteral("-id"), beta, QStringLiteral("-f"), QStringLiteral("_NET_WM_WINDOW_TYPE"),
                                               QStringLiteral("32a"), QStringLiteral("-set"), QStringLiteral("_NET_WM_WINDOW_TYPE"),
                                               QStringLiteral("_NET_WM_WINDOW_TYPE_UTILITY")}));
    ASSERT_TRUE(run(QStringLiteral("xprop"), {QStringLiteral("-id"), gamma, QStringLiteral("-f"), QStringLiteral("_NET_WM_STATE"),
                                               QStringLiteral("32a"), QStringLiteral("-set"), QStringLiteral("_NET_WM_STATE"),
                                               QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")}));

    EwmhWorkspace workspace;
    XdgAppCatalogue apps({data.path()}, QStringLiteral("en_US"), [&workspace] { return workspace.regularWindows(); });
    SettingsRig rig;
    rig.appsInUse = &apps;
    PaneServices services = rig.services();
    ShownPane<CleanupPane> shown(services);
    ASSERT_TRUE(shown.ready());
    shown.window.pane->showTab(CleanupPane::CleanupTab::tones);
    AppChooser *chooser = nullptr;  // it has no meta-object of its own: found by its type
    for (QWidget *w : shown.window.findChildren<QWidget *>())
        if (auto *c = dynamic_cast<AppChooser *>(w))
            chooser = c;
    ASSERT_NE(chooser, nullptr);

    QStringList offered;
    for (QAction *item : chooser->openMenu()->actions())
        if (!item->isSeparator())
            offered << item->text();
    chooser->menu()->close();
    EXPECT_TRUE(offered.contains(QStringLiteral("ALPHA"))) << offered.join(u',').toStdString();
    EXPECT_FALSE(offered.contains(QStringLiteral("BETA"))) << "a utility window is no app to choose";
    EXPECT_FALSE(offered.contains(QStringLiteral("GAMMA"))) << "nor is a window kept off the taskbar";

    for (auto &p : programs) {
        p->kill();
        p->waitForFinished(3000);
    }
}
