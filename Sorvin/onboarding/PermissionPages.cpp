#include "onboarding/PermissionPages.h"

#include "onboarding/OnboardingPieces.h"
#include "onboarding/OnboardingWindow.h"
#include "platform/AccessibilitySwitch.h"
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
    // Said with the page: Orca leaves a label of fewer than three words out of what it reads of
    // a page, and "Accessibility enabled" has two.
    m_badge->setProperty(StepScaffold::kSummary, true);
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
        "Your dictation key and the paste work without accessibility. Turned on, it lets Sorvin briefly re-read the "
        "text it just pasted to notice your corrections.\n\nThis happens only in the field Sorvin pasted into, only "
        "for a minute, entirely on this computer \u2014 nothing is sent, and only the words you correct are kept, in "
        "your dictionary.");
    return text;
}

AccessibilityPage::AccessibilityPage(OnboardingWindow &view) : OnboardingPage(view)
{
    column()->addWidget(makeSubtitle(explanation(), this));
    m_badge = new StatusBadge(false, QStringLiteral("Accessibility enabled"), QStringLiteral("Accessibility not enabled yet"), this);
    m_badge->setProperty(StepScaffold::kSummary, true);
    column()->addWidget(m_badge, 0, Qt::AlignHCenter);
    m_turnOn = new DarkButton(QStringLiteral("Turn On Accessibility"), this);
    column()->addWidget(m_turnOn, 0, Qt::AlignHCenter);
    connect(m_turnOn, &QPushButton::clicked, this, [this] { turnOn(); });
    m_hint = makeCaption(QString(), Theme::inkTertiary, this);
    m_hint->setAlignment(Qt::AlignHCenter);
    m_hint->setMaximumTextWidth(420);
    m_hint->hide();
    column()->addWidget(m_hint);
    refresh();
}

void AccessibilityPage::refresh()
{
    // The desktop's own switch, read afresh on every poll: it may be flipped in the desktop's
    // settings while the page shows.
    const bool on = view().services().accessibilitySwitch.isOn();
    m_badge->setGranted(on);
    m_turnOn->setVisible(!on);
    if (on)
        m_hint->hide();
}

void AccessibilityPage::turnOn()
{
    OnboardingServices &services = view().services();
    const Status turned = services.accessibilitySwitch.turnOn();
    if (!turned) {
        // The desktop's own panel is the other way; the text says how to do it by hand.
        (void)services.desktopSettings.openAccessibilitySettings();
        m_hint->setText(turned.error().description);
        m_hint->show();
    }
    refresh();
}

}  // namespace sorvin
