// The pill must never take keyboard focus from the app the text is going to: shown and clicked
// on a real X server with a window manager, the focus stays where it was. On that desktop no
// compositor runs (openbox alone), so the pill also shows there without a dark rim.

#include "pipeline/FlowPillPanel.h"
#include "platform/linux/x11/XcbWindowHints.h"
#include "shell/FlowPillView.h"
#include "shell/QtPillWindow.h"
#include "support/Prerequisite.h"
#include "support/SkipLog.h"
#include "support/VirtualClock.h"
#include "support/XvfbSession.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>


using namespace sorvin;

namespace {

test::XvfbSession g_xvfb;
QProcess *g_windowManager = nullptr;

QString run(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(5000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    return test::spinUntil(done, ms);
}

}  // namespace

TEST(PillOnTheDesktop, ShowingAndClickingThePillLeavesFocusInTheOtherWindow)
{
    if (!g_xvfb.isRunning())
        SORVIN_MISSING_PREREQUISITE() << "no X server: " << g_xvfb.errorText().toStdString();

    QLineEdit editor;
    editor.setWindowTitle(QStringLiteral("target editor"));
    editor.resize(400, 60);
    editor.move(100, 100);
    editor.show();
    // Give the editor the focus the way a user would: activate it through the window manager.
    bool focused = false;
    for (int attempt = 0; attempt < 10 && !focused; ++attempt) {
        const QString id = run({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("target editor")});
        if (!id.isEmpty())
            run({QStringLiteral("windowactivate"), id.section(u'\n', 0, 0)});
        focused = waitFor([&] { return editor.hasFocus() && QApplication::activeWindow() == &editor; }, 1000);
    }
    ASSERT_TRUE(focused) << "the editor never got focus";
    const QString focusedBefore = run({QStringLiteral("getwindowfocus")});

    auto desktop = std::make_shared<QtPillDesktop>();
    FlowPillPanel panel(desktop);
    int copies = 0;
    panel.model().onCopy = [&] { ++copies; };
    XcbWindowHints windowHints;
    panel.show(PillState::copyFallback(), false);
    auto *window = static_cast<QtPillWindow *>(panel.window());
    ASSERT_TRUE(waitFor([&] { return window->widget()->isVisible(); }));
    QApplication::processEvents();

    // What every compositor's XWayland and every X window manager reads before giving a window
    // the focus: not managed at all, a notification, and no input wanted.
    const QString id = QString::number(window->widget()->winId());
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    info.waitForFinished(5000);
    EXPECT_TRUE(info.readAllStandardOutput().contains("Override Redirect State: yes"));
    QProcess props;
    props.start(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_WINDOW_TYPE"), QStringLiteral("WM_HINTS")});
    props.waitForFinished(5000);
    const QString hints = QString::fromLocal8Bit(props.readAllStandardOutput());
    EXPECT_TRUE(hints.contains(QStringLiteral("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_NOTIFICATION"))) << qPrintable(hints);
    EXPECT_TRUE(hints.contains(QStringLiteral("accepts input or input focus: False"))) << qPrintable(hints);

    const QRect frame = window->widget()->geometry();
    run({QStringLiteral("mousemove"), QString::number(frame.center().x()), QString::number(frame.center().y()),
         QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(waitFor([&] { return copies == 1; })) << "the click did not reach the pill";

    EXPECT_EQ(run({QStringLiteral("getwindowfocus")}), focusedBefore) << "X input focus moved";
    EXPECT_TRUE(editor.hasFocus());
    EXPECT_EQ(QApplication::activeWindow(), &editor);
}

namespace {

// How far the point is outside the capsule (negative inside).
double outsideCapsule(QPointF p, const QRectF &capsule)
{
    const double r = capsule.height() / 2;
    const double y = capsule.center().y();
    const double x = std::clamp(p.x(), capsule.left() + r, capsule.right() - r);
    return std::hypot(p.x() - x, p.y() - y) - r;
}

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    auto *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return a;
}

}  // namespace

TEST(PillOnTheDesktop, WithoutACompositorThePillShowsNoDarkRimOnALightWindow)
{
    if (!g_xvfb.isRunning())
        SORVIN_MISSING_PREREQUISITE() << "no X server: " << g_xvfb.errorText().toStdString();
    ASSERT_FALSE(XcbWindowHints::compositorRuns()) << "openbox on Xvfb composites nothing";

    // What the check reads is the selection a compositing manager owns.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t *c = x11->connection();
    const xcb_window_t owner = xcb_generate_id(c);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t selection = atom(c, "_NET_WM_CM_S0");
    xcb_set_selection_owner(c, owner, selection, XCB_CURRENT_TIME);
    EXPECT_TRUE(XcbWindowHints::compositorRuns());
    xcb_destroy_window(c, owner);
    xcb_flush(c);
    ASSERT_TRUE(waitFor([] { return !XcbWindowHints::compositorRuns(); }));

    // A white window where the pill goes, placed by no window manager.
    QWidget page(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    page.setWindowTitle(QStringLiteral("white page"));
    page.setAutoFillBackground(true);
    QPalette white = page.palette();
    white.setColor(QPalette::Window, Qt::white);
    page.setPalette(white);
    page.setGeometry(0, 0, 700, 400);
    page.show();
    ASSERT_TRUE(waitFor([&] { return page.isVisible(); }));

    auto desktop = std::make_shared<QtPillDesktop>(nullptr, &XcbWindowHints::compositorRuns);
    FlowPillPanel panel(desktop);
    panel.show(PillState::copyFallback(), false);
    auto *window = static_cast<QtPillWindow *>(panel.window());
    ASSERT_TRUE(waitFor([&] { return window->widget()->isVisible(); }));
    EXPECT_TRUE(window->view()->isOpaque());
    const QRect frame = window->widget()->geometry();
    window->widget()->move(150, 150);
    const QRect shown(QPoint(150, 150), frame.size());
    const QRectF capsule = FlowPillView::layoutFor(panel.model()).capsule;

    // The screen's pixels in and around the pill: white beside it, light glass at its edge.
    QImage seen;
    auto pageShows = [&] { return seen.pixelColor(0, 0) == QColor(Qt::white); };
    auto darkestEdge = [&] {
        seen = QGuiApplication::primaryScreen()->grabWindow(0, shown.x() - 4, shown.y() - 4, shown.width() + 8,
                                                          shown.height() + 8).toImage();
        int darkest = 255;
        for (int y = 0; y < seen.height(); ++y) {
            for (int x = 0; x < seen.width(); ++x) {
                const QPointF centre(x - 4 + 0.5, y - 4 + 0.5);
                if (std::abs(outsideCapsule(centre, capsule)) > 2.5)
                    continue;
                const QColor pixel = seen.pixelColor(x, y);
                darkest = std::min({darkest, pixel.red(), pixel.green(), pixel.blue()});
            }
        }
        return darkest;
    };
    // The glass's hairline is (0, 0, 0, 26) over it: 223 where it is drawn fully.
    EXPECT_TRUE(waitFor([&] { return darkestEdge() >= 200 && pageShows(); }, 10000))
        << "a dark rim around the pill: " << darkestEdge() << " at the darkest"
        << (pageShows() ? "" : " (the white window below is not on the screen)");
    panel.hide();
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    test::recordSkips(argv[0]);
    if (test::XvfbSession::isInstalled() && g_xvfb.start()) {
        setenv("DISPLAY", g_xvfb.display().toLocal8Bit().constData(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (!QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
            g_windowManager = new QProcess();
            g_windowManager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
            g_windowManager->waitForStarted(5000);
            // Windows mapped before the window manager manages the screen would never get focus.
            for (int i = 0; i < 100; ++i) {
                QProcess xprop;
                xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                xprop.waitForFinished(2000);
                if (xprop.readAllStandardOutput().contains("window id"))
                    break;
                QThread::yieldCurrentThread();
            }
        }
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QStandardPaths::setTestModeEnabled(true);
    int rc;
    {
        QApplication app(argc, argv);
        test::VirtualClock clock;  // the panel's timers are not what is tested here
        rc = RUN_ALL_TESTS();
    }
    if (g_windowManager) {
        g_windowManager->terminate();
        g_windowManager->waitForFinished(3000);
        delete g_windowManager;
    }
    g_xvfb.stop();
    return rc;
}
