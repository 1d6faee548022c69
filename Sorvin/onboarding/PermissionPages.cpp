#include "onboarding/PermissionPages.h"

#include "onboarding/OnboardingPieces.h"
#include "onboarding/OnboardingWindow.h"
#include "platform/Accessibility.h"
#include "platform/DesktopSettings.h"
#include "platform/MicrophoneAccess.h"
#include "shell/StatusBadge.h"
#include "shell/Styles.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"

#include <QVBoxLayout>

namespace sorvin {

MicrophonePage::MicrophonePage(OnboardingWindow &view) : OnboardingPage(view)
{
    column()->addWidget(makeSubtitle(QStringLiteral("Sorvin needs the microphone to hear you. Audio is transcribed "
                                                    "on-device and never stored or uploaded."),
                                     this));
    m_badge = new StatusBadge(view.micGranted(), QStringLiteral("Microphone access granted"),
                              QStringLiteral("Microphone access not granted yet"), this);
    column()->addWidget(m_badge, 0, Qt::AlignHCenter);
    m_request = new DarkButton(QStringLiteral("Allow microphone access"), this);
    column()->addWidget(m_request, 0, Qt::AlignHCenter);
    // The answer comes back through the poll.
    connect(m_request, &QPushButton::clicked, this, [this] { this->view().services().microphone.request(); });
    refresh();
}

void MicrophonePage::refresh()
{
    m_badge->setGranted(view().micGranted());
    m_request->setVisible(!view().micGranted());
}

const QString &AccessibilityPage::explanation()
{
    static const QString text = QStringLiteral(
        "Sorvin uses Accessibility to notice your dictation key and to paste text at your cursor. Turn on assistive "
        "technologies in your desktop's settings \u2192 Accessibility.\n\nSorvin briefly re-reads the text it just "
        "pasted to notice your corrections. This happens only in the field Sorvin pasted into, only for a minute, "
        "entirely on this computer \u2014 nothing is stored or sent.");
    return text;
}

AccessibilityPage::AccessibilityPage(OnboardingWindow &view) : OnboardingPage(view)
{
    column()->addWidget(makeSubtitle(explanation(), this));
    m_badge = new StatusBadge(view.axGranted(), QStringLiteral("Accessibility enabled"),
                              QStringLiteral("Accessibility not enabled yet"), this);
    column()->addWidget(m_badge, 0, Qt::AlignHCenter);
    m_open = new DarkButton(QStringLiteral("Open Accessibility Settings"), this);
    column()->addWidget(m_open, 0, Qt::AlignHCenter);
    connect(m_open, &QPushButton::clicked, this, [this] { openSettings(); });
    m_hint = makeCaption(QString(), Theme::inkTertiary, this);
    m_hint->setAlignment(Qt::AlignHCenter);
    m_hint->setMaximumTextWidth(420);
    m_hint->hide();
    column()->addWidget(m_hint);
    refresh();
}

void AccessibilityPage::refresh()
{
    const bool granted = view().axGranted();
    m_badge->setGranted(granted);
    m_open->setVisible(!granted);
    if (granted)
        m_hint->hide();
}

void AccessibilityPage::openSettings()
{
    OnboardingServices &services = view().services();
    services.accessibility.isTrusted(true);  // lets the backend switch the session's accessibility on where it can
    const Status opened = services.desktopSettings.openAccessibilitySettings();
    // Where the desktop has no such panel, say how to do it by hand.
    m_hint->setText(opened ? QString() : opened.error().description);
    m_hint->setVisible(!opened);
}

}  // namespace sorvin
