#include "shell/AccessibilityRevokedView.h"

#include "platform/Accessibility.h"
#include "platform/DesktopSettings.h"
#include "shell/Styles.h"
#include "shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace sorvin {
namespace {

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
        // The accessibility figure: head, arms and legs.
        p.setPen(QPen(Theme::accentDeep, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Theme::accentDeep);
        p.drawEllipse(QPointF(28, 17), 2.8, 2.8);
        p.drawLine(QPointF(18, 23), QPointF(38, 23));
        p.drawLine(QPointF(28, 23), QPointF(28, 32));
        p.drawLine(QPointF(28, 32), QPointF(22, 41));
        p.drawLine(QPointF(28, 32), QPointF(34, 41));
    }
};

}  // namespace

const QString &AccessibilityRevokedView::explanation()
{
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

    auto *status = new QFrame(this);
    status->setStyleSheet(QStringLiteral("QFrame { background: %1; border: 1px solid %2; border-radius: 14px; }")
                              .arg(Theme::card.name(), Theme::cardBorder.name()));
    auto *statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(12, 7, 12, 7);
    statusRow->setSpacing(7);
    m_statusIcon = new QLabel(status);
    m_statusIcon->setFont(Theme::font(13, QFont::DemiBold));
    m_statusIcon->setStyleSheet(QStringLiteral("border: none"));
    m_statusLabel = new QLabel(status);
    m_statusLabel->setFont(Theme::font(12.5, QFont::Medium));
    statusRow->addWidget(m_statusIcon);
    statusRow->addWidget(m_statusLabel);
    column->addWidget(status, 0, Qt::AlignHCenter);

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

QString AccessibilityRevokedView::statusText() const
{
    return m_granted ? QStringLiteral("Accessibility enabled") : QStringLiteral("Accessibility not enabled yet");
}

QString AccessibilityRevokedView::hintText() const { return m_hint->isHidden() ? QString() : m_hint->text(); }

void AccessibilityRevokedView::refreshStatus()
{
    m_statusIcon->setText(m_granted ? QStringLiteral("✔") : QStringLiteral("◌"));
    m_statusIcon->setStyleSheet(QStringLiteral("border: none; color: %1").arg((m_granted ? Theme::success : Theme::inkTertiary).name()));
    m_statusLabel->setText(statusText());
    m_statusLabel->setStyleSheet(QStringLiteral("border: none; color: %1").arg((m_granted ? Theme::ink : Theme::inkSecondary).name()));
}

void AccessibilityRevokedView::poll()
{
    const bool trusted = m_accessibility.isTrusted(false);
    if (trusted == m_granted)
        return;
    m_granted = trusted;
    refreshStatus();
    if (trusted && m_onGranted)
        m_onGranted();
}

void AccessibilityRevokedView::openSettings()
{
    m_accessibility.isTrusted(true);  // lets the backend switch the session's accessibility on where it can
    const Status opened = m_desktop.openAccessibilitySettings();
    if (!opened) {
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
