/*
 * Builds the About pane once and afterwards only refreshes its texts and control states. The
 * constructor lays out the cards, keeps pointers to the labels that change, and subscribes to the
 * settings, the model services and the speech plan. A change in one of them requests a later
 * redraw, which gathers fresh inputs, has the model turn them into texts and copies these into the
 * labels. The user's click on the switch goes the other way, straight into the settings.
 */
#include "settings/AboutPane.h"

#include "cleanup/LocalModelCleanupService.h"
#include "dictation/AppSettings.h"
#include "platform/LocaleServices.h"
#include "settings/CaptionText.h"
#include "settings/PaneLayout.h"
#include "settings/PaneServices.h"
#include "shell/Styles.h"
#include "shell/Theme.h"
#include "shell/UpdateManager.h"
#include "speech/KBWhisperService.h"
#include "speech/ParakeetService.h"
#include "speech/SpeechPlanStore.h"
#include "stores/DirectorySize.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

namespace sorvin {
namespace {

// Half the opacity of what lies under it, on a card: the card's fill at half strength over it.
// It lets clicks through; the control under it is disabled anyway.
class HalfOpacityVeil : public QWidget {
public:
    // The veil is a sibling of the control it covers, not its child, so the control must already
    // sit in its parent when the veil is made. Sharing a parent also means both use the same
    // coordinates, which lets the control's geometry be copied unchanged.
    explicit HalfOpacityVeil(QWidget *over) : QWidget(over->parentWidget()), m_over(over)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        over->installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The control is placed by its layout after the veil exists, so the veil has to copy the
        // geometry again whenever it moves, resizes or appears.
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show)
            follow();
        // The filter just watches: returning false lets the control handle the event as usual.
        return false;
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QColor veil = Theme::card;
        veil.setAlphaF(0.5f);
        p.fillRect(rect(), veil);
    }

private:
    void follow()
    {
        setGeometry(m_over->geometry());
        // Siblings paint in stacking order, so the veil must be on top to dim the control.
        raise();
    }
    QWidget *m_over;
};

// The name over its detail, both at the trailing edge; with `second`, a second model's under it.
QWidget *modelInfoStack(QLabel *&name, QLabel *&detail, QLabel **secondName = nullptr, QLabel **secondDetail = nullptr)
{
    // The labels are handed back through the reference parameters so that a redraw can set their
    // texts later; they start empty and belong to the box. The second pair is made only when both
    // of its pointers are given.
    auto *box = new QWidget();
    QVBoxLayout *stack = stackOn(box, {}, 3);
    const auto add = [&](QLabel *&n, QLabel *&d) {
        n = styledLabel(QString(), Theme::font(13, Theme::semibold), Theme::ink, box);
        d = styledLabel(QString(), Theme::font(12), Theme::inkSecondary, box);
        for (QLabel *label : {n, d}) {
            label->setAlignment(Qt::AlignRight);
            stack->addWidget(label, 0, Qt::AlignRight);
        }
    };
    add(name, detail);
    if (secondName && secondDetail) {
        add(*secondName, *secondDetail);
        (*secondName)->setContentsMargins(0, 5, 0, 0);  // a hidden pair takes no room
    }
    return box;
}

// A model's size on disk while its service says it is downloaded; a folder that cannot be
// walked or holds no file counts as not downloaded.
std::optional<std::int64_t> sizeOnDisk(bool downloaded, const QString &folder)
{
    // The folder is not walked at all while the service reports no download, so files left by a
    // partial one do not show up as a size.
    return downloaded ? directorySize(folder) : std::nullopt;
}

}  // namespace

AboutPane::AboutPane(PaneServices &services, QWidget *parent)
    : PaneScaffold(QStringLiteral("About"), parent), m_services(services)
{
    QVBoxLayout *content = this->content();
    content->addSpacing(20);
    auto *product = new SettingsCard(this);
    m_version = styledLabel(QString(), Theme::font(12), Theme::inkSecondary);
    product->addWidget(new SettingsRow(QStringLiteral("Sorvin"),
                                       QStringLiteral("100% offline dictation. Your voice and your words never leave this computer."),
                                       m_version, product));
    content->addWidget(product);

    content->addSpacing(12);
    auto *credit = new CaptionText(QStringLiteral("Made by Quentor, 2026"), Theme::inkFaint, this);
    credit->setAlignment(Qt::AlignHCenter);
    content->addWidget(credit);

    content->addWidget(new Eyebrow(QStringLiteral("Memory use"), this));
    auto *models = new SettingsCard(this);
    models->addRow(new SettingsRow(QStringLiteral("Speech to text"), std::nullopt, modelInfoStack(m_speechName, m_speechDetail, &m_alongsideName, &m_alongsideDetail), models));
    models->addRow(new SettingsRow(QStringLiteral("Cleanup"), std::nullopt, modelInfoStack(m_cleanupName, m_cleanupDetail), models));
    content->addWidget(models);
    auto *memory = new QWidget(this);
    stackOn(memory, {4, 12, 0, 0})
        ->addWidget(new CaptionText(QStringLiteral("A downloaded model is loaded once and stays in Sorvin's memory while the app "
                                                   "runs; the figure is its size on disk. Pocketsphinx's models come with the "
                                                   "system's packages and are not counted here."),
                                    Theme::inkFaint, memory));
    content->addWidget(memory);

    content->addWidget(new Eyebrow(QStringLiteral("Updates"), this));
    auto *updates = new SettingsCard(this);
    m_switch = new AccentToggle();
    auto *checksRow = new SettingsRow(QStringLiteral("Automatically check for updates"), QString(), m_switch, updates);
    m_updatesSubtitle = checksRow->subtitleLabel();
    updates->addRow(checksRow);
    m_checkButton = new QuietButton(QStringLiteral("Check for Updates\u2026"));
    updates->addRow(new SettingsRow(QStringLiteral("Check now"), std::nullopt, m_checkButton, updates));
    content->addWidget(updates);
    // `clicked` is emitted for the user's action and not by setChecked, so a redraw that sets the
    // switch does not write the setting back.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) { m_services.settings.updateChecksEnabled = on; });
    connect(m_checkButton, &QPushButton::clicked, this, [this] { checkForUpdates(); });

    // What the build can do does not change while it runs.
    m_model = AboutPaneModel::make(inputs());
    // This comes after the rows are built, because a veil needs its control's parent. The veils
    // are made once and kept; redraws change just the enabled state of the controls, which is
    // right as long as the answer stays the same for the life of the pane.
    if (!m_model.updateControlsEnabled) {
        for (QWidget *control : {static_cast<QWidget *>(m_switch), static_cast<QWidget *>(m_checkButton)})
            m_veils << new HalfOpacityVeil(control);
    }

    ObservableObject *observed[] = {&m_services.settings, &m_services.parakeet, &m_services.kbWhisper,
                                    &m_services.localModelCleanup, &m_services.speechPlan};
    // They announce before the change: measure and read on a later turn.
    for (ObservableObject *object : observed)
        m_subscriptions += object->objectWillChange.connect([this] { m_laterRedraw.request(); });
    // The labels were created empty, so this first pass fills them without waiting for a change.
    redraw();
}

bool AboutPane::updateControlsDimmed() const { return !m_veils.isEmpty(); }

// Takes a snapshot of everything the texts depend on. Measuring walks model folders on disk, so
// the cost of a redraw depends on which models are in use.
AboutPaneModel::Inputs AboutPane::inputs() const
{
    const AppSettings &settings = m_services.settings;
    const SpeechPlan &plan = m_services.speechPlan.plan.get();
    AboutPaneModel::Inputs in;
    // Without a lookup function the version stays unset, and the label then reads "dev".
    if (m_services.bundleInfo)
        in.version = m_services.bundleInfo(QStringLiteral("CFBundleShortVersionString"));
    in.speechBackend = plan.backend;
    in.activeLocaleName = m_services.locale.localeDisplayName(settings.activeLocaleIdentifier.get());
    if (plan.problem)
        in.speechProblem = plan.problem->message();
    // Only the models in use are measured.
    in.parakeetAlongside = std::find(plan.routes.begin(), plan.routes.end(), SpeechPlan::Route::everythingElseToParakeet()) !=
                           plan.routes.end();
    // Parakeet can be in use in two ways: as the plan's own backend, or beside another one through
    // the route found above. Either needs its size, while an unused Parakeet stays unmeasured even
    // if it is downloaded.
    if (plan.backend == TranscriptionBackend::parakeet || in.parakeetAlongside)
        in.parakeetSize = sizeOnDisk(m_services.parakeet.isDownloaded.get(), m_services.parakeet.modelFolder());
    if (plan.backend == TranscriptionBackend::kbWhisper)
        in.kbWhisperSize = sizeOnDisk(m_services.kbWhisper.isDownloaded.get(), m_services.kbWhisper.modelFolder());
    in.anyCleanupActive = settings.isAnyCleanupActive();
    in.cleanupBackend = settings.cleanupBackend.get();
    // The local model may be the chosen backend while cleanup is off; its size would not be shown
    // then, so the walk is spared.
    if (in.anyCleanupActive && in.cleanupBackend == CleanupBackend::localModel)
        in.localModelSize =
            sizeOnDisk(m_services.localModelCleanup.isDownloaded.get(), m_services.localModelCleanup.modelDirectory());
    in.updatesConfigured = m_services.updateManager.isConfigured();
    return in;
}

void AboutPane::redraw()
{
    m_laterRedraw.ranNow();
    m_model = AboutPaneModel::make(inputs());
    m_version->setText(m_model.versionLabel);
    m_speechName->setText(m_model.speech.name);
    m_speechDetail->setText(m_model.speech.detail);
    // Both labels are hidden as well as left unset, so an earlier second model's text cannot stay
    // on screen once the plan drops it.
    for (QLabel *label : {m_alongsideName, m_alongsideDetail})
        label->setVisible(m_model.speechAlongside.has_value());
    if (m_model.speechAlongside) {
        m_alongsideName->setText(m_model.speechAlongside->name);
        m_alongsideDetail->setText(m_model.speechAlongside->detail);
    }
    m_cleanupName->setText(m_model.cleanup.name);
    m_cleanupDetail->setText(m_model.cleanup.detail);
    m_updatesSubtitle->setText(m_model.updatesSubtitle);
    {
        // setChecked emits `toggled` when the state changes; blocking it keeps a redraw from being
        // announced as a switch by the user. The block ends with this scope, before the enabled
        // states are set.
        const QSignalBlocker blocker(m_switch);
        m_switch->setChecked(m_services.settings.updateChecksEnabled.get());
    }
    m_switch->setEnabled(m_model.updateControlsEnabled);
    m_checkButton->setEnabled(m_model.updateControlsEnabled);
}

void AboutPane::checkForUpdates()
{
    UpdateManager &updates = m_services.updateManager;
    // Checked here as well as through the button's enabled state, since this method is public and
    // can be called without the button.
    if (!updates.isConfigured())
        return;
    updates.checkForUpdates();  // makes the updater once, then asks it for a check of the user's
}

}  // namespace sorvin
