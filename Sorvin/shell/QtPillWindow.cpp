#include "shell/QtPillWindow.h"

#include "platform/WindowHints.h"
#include "shell/FlowPillView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <QWindow>

namespace sorvin {

QtPillWindow::QtPillWindow(PillModel &model, std::function<bool()> compositorRuns)
    : m_model(model), m_compositorRuns(std::move(compositorRuns))
{
    m_window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                        Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint);
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    m_window->setAttribute(Qt::WA_TranslucentBackground);
    m_window->setAttribute(Qt::WA_X11DoNotAcceptFocus);
    m_window->setFocusPolicy(Qt::NoFocus);
    m_window->setObjectName(QStringLiteral("SorvinPill"));
    m_window->setAccessibleName(QStringLiteral("Sorvin dictation"));
    m_view = new FlowPillView(model, m_window);
    m_view->setFocusPolicy(Qt::NoFocus);
    m_window->resize(220, 48);
    m_view->resize(220, 48);
    m_subscription = model.objectWillChange.connect([this] {
        QMetaObject::invokeMethod(m_window, [this] { reshape(); }, Qt::QueuedConnection);
    });
}

QtPillWindow::~QtPillWindow()
{
    stopFade();
    delete m_window;
}

QWidget *QtPillWindow::widget() const { return m_window; }

void QtPillWindow::stopFade()
{
    if (!m_fade)
        return;
    auto completion = std::exchange(m_fadeCompletion, nullptr);
    m_fade->stop();
    m_fade->deleteLater();
    m_fade = nullptr;
    if (completion)
        completion();
}

void QtPillWindow::setAlpha(double alpha)
{
    stopFade();
    m_window->setWindowOpacity(alpha);
}

double QtPillWindow::alpha() const { return m_window->windowOpacity(); }

void QtPillWindow::animateAlpha(double to, Duration duration, std::function<void()> completion)
{
    stopFade();
    m_fade = new QVariantAnimation(m_window);
    m_fade->setStartValue(m_window->windowOpacity());
    m_fade->setEndValue(to);
    m_fade->setDuration(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()));
    m_fadeCompletion = std::move(completion);
    QObject::connect(m_fade, &QVariantAnimation::valueChanged, m_window,
                     [this](const QVariant &v) { m_window->setWindowOpacity(v.toDouble()); });
    QObject::connect(m_fade, &QVariantAnimation::finished, m_window, [this] {
        auto completion = std::exchange(m_fadeCompletion, nullptr);
        m_fade->deleteLater();
        m_fade = nullptr;
        if (completion)
            completion();
    });
    m_fade->start();
}

void QtPillWindow::orderFront()
{
    if (!m_window->windowHandle()) {
        m_window->winId();  // the native window, made before it is first mapped
        m_window->windowHandle()->setProperty(neverFocusedWindowProperty, true);
    }
    // A compositor may have started or stopped since the pill last showed.
    m_view->setOpaque(m_compositorRuns && !m_compositorRuns());
    reshape();
    m_window->show();
    m_window->raise();
}

void QtPillWindow::orderOut() { m_window->hide(); }

bool QtPillWindow::isVisible() const { return m_window->isVisible(); }

std::optional<int> QtPillWindow::screenIndex() const
{
    if (!m_window->isVisible() || !m_window->screen())
        return std::nullopt;
    const int i = static_cast<int>(QGuiApplication::screens().indexOf(m_window->screen()));
    if (i < 0)
        return std::nullopt;
    return i;
}

void QtPillWindow::setFrame(const QRectF &frame)
{
    const QRect r = frame.toAlignedRect();
    m_window->setGeometry(r);
    m_view->setGeometry(0, 0, r.width(), r.height());
    reshape();
    m_view->update();
}

QRectF QtPillWindow::frame() const { return QRectF(m_window->geometry()); }

QSizeF QtPillWindow::fittingSize() { return m_view->naturalSize(); }

void QtPillWindow::reshape()
{
    // The window's shape is the capsule: no corners without a compositor, and clicks beside the
    // capsule fall through to the window below. A compositor gets a pixel more for the
    // antialiased edge; without one the shape is the capsule itself, all of it painted opaque.
    const PillLayout layout = FlowPillView::layoutFor(m_model);
    QPainterPath capsule;
    const double radius = layout.capsule.height() / 2;
    const double edge = m_view->isOpaque() ? 0 : 1;
    capsule.addRoundedRect(layout.capsule.adjusted(-edge, -edge, edge, edge), radius, radius);
    m_window->setMask(QRegion(capsule.toFillPolygon().toPolygon()));
}

}  // namespace sorvin

namespace sorvin {

QtPillDesktop::QtPillDesktop(std::function<std::optional<QRectF>()> focusedWindowFrame,
                             std::function<bool()> compositorRuns)
    : m_focusedWindowFrame(std::move(focusedWindowFrame)), m_compositorRuns(std::move(compositorRuns))
{
}

std::vector<PillScreen> QtPillDesktop::screens() const
{
    std::vector<PillScreen> out;
    for (QScreen *s : QGuiApplication::screens())
        out.push_back({QRectF(s->geometry()), QRectF(s->availableGeometry())});
    return out;
}

std::optional<int> QtPillDesktop::mainScreen() const
{
    const int i = static_cast<int>(QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen()));
    if (i < 0)
        return std::nullopt;
    return i;
}

QPointF QtPillDesktop::mouseLocation() const { return QPointF(QCursor::pos()); }

std::optional<QRectF> QtPillDesktop::focusedWindowFrame() const
{
    return m_focusedWindowFrame ? m_focusedWindowFrame() : std::nullopt;
}

std::unique_ptr<PillWindow> QtPillDesktop::makeWindow(PillModel &model)
{
    return std::make_unique<QtPillWindow>(model, m_compositorRuns);
}

}  // namespace sorvin
