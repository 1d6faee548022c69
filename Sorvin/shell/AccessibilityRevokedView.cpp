/*
 * Builds the window content shown when accessibility access is lost and watches for its return.
 * Showing the view starts a one-second timer and hiding it stops the timer, so nothing is polled
 * while it is out of sight. Each tick compares the current trust with m_granted, and only a change
 * updates the badge or calls the owner back. The button asks the backend and the desktop to open
 * the way to the setting; the result is noticed by the poll, not by the button.
 */
#include "shell/AccessibilityRevokedView.h"

#include "platform/Accessibility.h"
#include "platform/DesktopSettings.h"
#include "shell/StatusBadge.h"
#include "shell/Styles.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace sorvin {
namespace {

// The accessibility figure on a pale accent disc.
class Badge : public QWidget {
public:
    explicit Badge(QWidget *parent) : QWidget(parent) { setFixedSize(56, 56); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::accentSoft);
        p.drawEllipse(rect());
        Symbols::paint(p, QStringLiteral("accessibility"), QRectF(rect()), 26, Theme::medium, Theme::accentDeep);
    }
};

}  // namespace

const QString &AccessibilityRevokedView::explanation()
{
    // Built once and kept for the life of the program, so the returned reference stays valid.
    static const QString text = QStringLiteral(
        "Sorvin's Accessibility permission was turned off, so it can no longer see your dictation key or paste text at "
        "your cursor.\n\nTurn on assistive technologies in your desktop's settings → Accessibility. This window closes "
        "by itself once it's back.");
    return text;
}

AccessibilityRevokedView::AccessibilityRevokedView(Accessibility &accessibility, DesktopSettings &desktop,
                                                   std::function<void()> onGranted, QWidget *parent)
    : QWidget(parent), m_accessibility(accessibility), m_desktop(desktop), m_onGranted(std::move(onGranted)),
      m_granted(accessibility.isTrusted(false))
{
    setFixedSize(460, 400);
    // A child widget paints no background of its own, so without this the paper colour set in the
    // palette would not show.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::paper);
    setPalette(pal);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 36, 28, 24);
    column->setSpacing(16);
    column->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    auto *badge = new Badge(this);
    column->addSpacing(12);
    column->addWidget(badge, 0, Qt::AlignHCenter);

    auto *title = new QLabel(QStringLiteral("Dictation is off"), this);
    title->setFont(Theme::font(20, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: %1").arg(Theme::ink.name()));
    column->addWidget(title, 0, Qt::AlignHCenter);

    auto *text = new QLabel(explanation(), this);
    text->setFont(Theme::font(13));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    text->setMaximumWidth(360);
    text->setStyleSheet(QStringLiteral("color: %1").arg(Theme::inkSecondary.name()));
    column->addWidget(text, 0, Qt::AlignHCenter);

    m_status = new StatusBadge(m_granted, QStringLiteral("Accessibility enabled"),
                               QStringLiteral("Accessibility not enabled yet"), this);
    column->addWidget(m_status, 0, Qt::AlignHCenter);

    auto *button = new DarkButton(QStringLiteral("Open Accessibility Settings"), this);
    connect(button, &QPushButton::clicked, this, [this] { openSettings(); });
    column->addSpacing(4);
    column->addWidget(button, 0, Qt::AlignHCenter);

    m_hint = new QLabel(this);
    m_hint->setFont(Theme::font(11.5));
    m_hint->setWordWrap(true);
    m_hint->setAlignment(Qt::AlignHCenter);
    m_hint->setStyleSheet(QStringLiteral("color: %1").arg(Theme::inkTertiary.name()));
    m_hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_hint->hide();
    column->addWidget(m_hint);
    column->addStretch(1);
    refreshStatus();
}

QString AccessibilityRevokedView::statusText() const { return m_status->shownText(); }

// Asks isHidden() rather than isVisible(), so a hint that was set counts even while the window
// around it is not on screen.
QString AccessibilityRevokedView::hintText() const { return m_hint->isHidden() ? QString() : m_hint->text(); }

void AccessibilityRevokedView::refreshStatus() { m_status->setGranted(m_granted); }

// Acts on changes only. With m_granted false, the readings false, true, true call m_onGranted
// once, at the second. If access was already there at construction, the callback waits until it
// has been lost and regained.
void AccessibilityRevokedView::poll()
{
    const bool trusted = m_accessibility.isTrusted(false);
    if (trusted == m_granted)
        return;
    // Stored and shown before the callback, so the owner sees the new state. The callback comes
    // last and no member is touched after it, which matters if the owner closes the view from
    // there.
    m_granted = trusted;
    refreshStatus();
    if (trusted && m_onGranted)
        m_onGranted();
}

void AccessibilityRevokedView::openSettings()
{
    // The answer is not used here; poll() picks up a change on its next tick.
    m_accessibility.isTrusted(true);  // lets the backend switch the session's accessibility on where it can
    const Status opened = m_desktop.openAccessibilitySettings();
    if (!opened) {
        // When the panel cannot be opened, the error's description is shown under the button for
        // the user to read or copy.
        m_hint->setText(opened.error().description);
        m_hint->show();
    }
}

void AccessibilityRevokedView::showEvent(QShowEvent *)
{
    m_timer.start(seconds(1.0), [this] { poll(); });
}

void AccessibilityRevokedView::hideEvent(QHideEvent *) { m_timer.stop(); }

}  // namespace sorvin
