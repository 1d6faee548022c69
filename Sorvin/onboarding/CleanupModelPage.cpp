/*
 * Lets the user choose between the system model and the local one, and shows the chosen one's
 * state beneath it. Clicks write the backend setting or call the local model's service, and
 * refresh() then draws what settings and service report. It updates the card texts on every call
 * but rebuilds the status widgets only when the state they depend on has changed, so a running
 * download moves its bar without replacing its Cancel button. The pointers to download, progress
 * and cancel widgets are therefore null whenever that widget is not on show.
 */
#include "onboarding/CleanupModelPage.h"

#include "cleanup/CleanupEngine.h"
#include "cleanup/LocalModelCleanupService.h"
#include "onboarding/OnboardingPieces.h"
#include "onboarding/OnboardingWindow.h"
#include "onboarding/OptionCard.h"
#include "platform/SystemLanguageModel.h"
#include "settings/CleanupLevelModel.h"
#include "settings/LocalModelCard.h"
#include "settings/ProgressTrack.h"
#include "shell/FocusHandover.h"
#include "shell/StatusBadge.h"
#include "shell/Styles.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"

#include <QVBoxLayout>

namespace sorvin {

namespace {

QString localModelName() { return QString::fromLatin1(kLocalModelDisplayName); }

QVBoxLayout *statusColumn(QWidget *box)
{
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    return column;
}

}  // namespace

QString CleanupModelPage::downloadingText(const LocalModelStatus &status)
{
    return QStringLiteral("Downloading\u2026 ") + status.amount;
}

QString CleanupModelPage::downloadTitle() { return QStringLiteral("Download ") + localModelName() + QStringLiteral(" (\u2248 2.3 GB)"); }

CleanupModelPage::CleanupModelPage(OnboardingWindow &view) : OnboardingPage(view)
{
    auto *card = new SettingsCard();
    // The system model's card follows the settings window's rule: shown with why it cannot run
    // here, and not selectable while it cannot.
    m_system = new OptionCard(QStringLiteral("System language model"), QString(), card);
    m_local = new OptionCard(localModelName() + QStringLiteral(" (open model, runs locally)"), QString(), card);
    AppSettings &settings = view.services().settings;
    // Both handlers hold a reference to the settings, which have to outlive the cards. They leave
    // the marks alone, as refresh() sets those from the stored backend.
    m_system->onSelect = [&settings] { settings.cleanupBackend = CleanupBackend::systemModel; };
    m_local->onSelect = [&settings] { settings.cleanupBackend = CleanupBackend::localModel; };
    card->addRow(m_system);
    card->addRow(m_local);
    column()->addWidget(new CentredBox(card, 460, this));
    refresh();
}

OptionCard *CleanupModelPage::card(CleanupBackend backend) const
{
    // Any value other than systemModel gives the local card, so the result is never null once the
    // page is built.
    return backend == CleanupBackend::systemModel ? m_system : m_local;
}

void CleanupModelPage::appear()
{
    // A model downloaded elsewhere (the settings window) shows as installed.
    view().services().localModelCleanup.refreshIsDownloaded();
}

void CleanupModelPage::refresh()
{
    OnboardingServices &s = view().services();
    const auto inputs = CleanupBackendModel::Inputs::current(s.settings, s.localModelCleanup, s.systemLanguageModel);
    const LocalModelStatus status = CleanupBackendModel::status(inputs);
    // Holds just what decides which status widgets exist. Progress is left out on purpose: with
    // it, every step of a download would count as a new state and rebuild them.
    const Shown shown{inputs.backend, status.kind, status.error, inputs.systemModelAvailable};
    // Relies on make() listing the system model first. Another order there would put the wrong
    // text and availability on this card.
    const CleanupBackendOption system = CleanupBackendModel::make(inputs).options[0];
    m_system->setDetail(system.isAvailable ? QStringLiteral("Built in, nothing to download. Slower at cleanup than the open model.")
                                           : system.subtitle);
    m_system->setAvailable(system.isAvailable);
    // Faster than the system model only where there is one to compare with.
    m_local->setDetail(system.isAvailable ? QStringLiteral("\u2248 2.3 GB one-time download. Much faster at cleanup, and "
                                                           "handles Swedish better.")
                                          : QStringLiteral("\u2248 2.3 GB one-time download. Fast, and handles Swedish well."));
    m_system->setSelected(inputs.backend == CleanupBackend::systemModel);
    m_local->setSelected(inputs.backend == CleanupBackend::localModel);
    // m_shown is empty on the first call, so the comparison fails and the status is built. Later,
    // a download going from 30% to 35% compares equal, and only the bar and its caption change.
    if (m_shown == shown) {
        if (m_progress) {
            m_progress->setFraction(status.progress);
            m_progressCaption->setText(downloadingText(status));
        }
        return;
    }
    m_shown = shown;
    // A focus on the status (Download, Cancel) moves to what replaces it.
    const bool focused = FocusHandover::isIn(m_local->extra()) || FocusHandover::isIn(m_system->extra());
    // These point into the status widgets that the setExtra() calls below replace, so they are
    // cleared first and localModelStatus() sets those that apply. The focus is read before this,
    // while the old widgets are still in place.
    m_download = nullptr;
    m_progress = nullptr;
    m_progressCaption = nullptr;
    m_cancel = nullptr;
    // At most one card gets a status: the local model's when that is chosen, the system model's
    // when it is chosen and available, and otherwise none.
    const bool local = inputs.backend == CleanupBackend::localModel;
    // An unavailable system model already says why in its card.
    m_system->setExtra(local || !inputs.systemModelAvailable ? nullptr : systemModelStatus(inputs.systemModelAvailable));
    m_local->setExtra(local ? localModelStatus(status, inputs.systemModelAvailable, inputs.downloadHost) : nullptr);
    if (focused)
        handFocusOn(m_cancel, m_download);
}

QWidget *CleanupModelPage::systemModelStatus(bool available)
{
    // Made without a parent, as the caller passes the box on to setExtra(). The same goes for
    // localModelStatus().
    auto *box = new QWidget();
    QVBoxLayout *column = statusColumn(box);
    if (available) {
        column->addWidget(new StatusBadge(true, QStringLiteral("System language model is available"), QString(), box), 0, Qt::AlignLeft);
        return box;
    }
    column->addWidget(new StatusBadge(false, QString(), QStringLiteral("System language model is not available"), box), 0, Qt::AlignLeft);
    const auto reason = CleanupEngine::unavailabilityMessage(view().services().systemLanguageModel.availability());
    column->addWidget(makeCaption(reason.value_or(QString()), Theme::warning, box));
    return box;
}

QWidget *CleanupModelPage::localModelStatus(const LocalModelStatus &status, bool systemModelAvailable, const QString &host)
{
    auto *box = new QWidget();
    QVBoxLayout *column = statusColumn(box);
    // The kind decides which pointers are set: downloading sets the bar, its caption and Cancel,
    // while damaged and not downloaded set the download button. Cancel and Download are thus never
    // both there, and installed has neither.
    switch (status.kind) {
    case LocalModelStatus::Kind::downloading:
        m_progress = new ProgressTrack(status.progress, box);
        m_progress->setFixedWidth(200);
        m_progress->setAccessibleName(localModelName() + QStringLiteral(" download"));
        column->addWidget(m_progress, 0, Qt::AlignLeft);
        m_progressCaption = makeCaption(downloadingText(status), Theme::inkFaint, box);
        column->addWidget(m_progressCaption);
        m_cancel = new QuietButton(QStringLiteral("Cancel"), box);
        // Only asks the service to stop. The button and bar stay until a refresh() finds another
        // kind.
        connect(m_cancel, &QPushButton::clicked, this, [this] { this->view().services().localModelCleanup.cancelDownload(); });
        column->addWidget(m_cancel, 0, Qt::AlignLeft);
        break;
    case LocalModelStatus::Kind::installed:
        column->addWidget(new StatusBadge(true, localModelName() + QStringLiteral(" model installed"), QString(), box), 0, Qt::AlignLeft);
        break;
    case LocalModelStatus::Kind::damaged:
        // The reason, and the download that replaces the damaged files.
        column->addWidget(makeCaption(status.subtitle, Theme::destructive, box));
        // A damaged model needs the same button and caption as a missing one, so it goes on into
        // that case, where only the button's label differs.
        [[fallthrough]];
    case LocalModelStatus::Kind::notDownloaded: {
        m_download = new DarkButton(status.kind == LocalModelStatus::Kind::damaged ? QStringLiteral("Download again") : downloadTitle(), box);
        // The handler keeps a reference to the service, not to the status, which is a snapshot
        // from this refresh().
        LocalModelCleanupService &service = view().services().localModelCleanup;
        connect(m_download, &QPushButton::clicked, this, [&service] { startLocalModelDownload(service); });
        column->addWidget(m_download, 0, Qt::AlignLeft);
        column->addWidget(makeCaption(
            QStringLiteral("One-time download from %1. Until it is installed, ").arg(CleanupBackendModel::hostName(host)) +
                (systemModelAvailable ? QStringLiteral("cleanup keeps using the system model.")
                                      : QStringLiteral("dictations paste without cleanup.")),
            Theme::inkFaint, box));
        break;
    }
    }
    // Added after the switch because an error can come with any kind. Together with notDownloaded,
    // for example, it stands under the download button, which is still there for another try. The
    // error is part of Shown, so a new message leads to a rebuild.
    if (status.error)
        column->addWidget(makeCaption(*status.error, Theme::destructive, box));
    return box;
}

}  // namespace sorvin
