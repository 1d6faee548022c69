/*
 * Builds the General settings page: one card for the dictation key and the microphone, one for the
 * behavior switches. The widgets are made once. A settings change goes through scheduleRedraw() to
 * redraw(), which rewrites only the keycap, the microphone line and the descriptions of the two
 * Change buttons. The microphone menu is instead refilled whenever it is about to open. The launch
 * switch follows the login item: a click tries the change, and a failure puts the switch back and
 * shows the error.
 */
#include "settings/GeneralPane.h"

#include "dictation/AppSettings.h"
#include "platform/LoginItem.h"
#include "settings/CaptionText.h"
#include "settings/PaneServices.h"
#include "settings/SettingsSwitch.h"
#include "settings/ShortcutsSheet.h"
#include "shell/KeyGuideBox.h"
#include "shell/Styles.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace sorvin {

namespace {

// A card row whose second line is any widget: the title over `detail` on the left, the control
// on the right.
QWidget *detailRow(const QString &title, QWidget *detail, int detailTop, QWidget *control, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->setSpacing(16);
    auto *labels = new QVBoxLayout();
    labels->setSpacing(3);
    labels->addWidget(styledLabel(title, Theme::font(13, Theme::semibold), Theme::ink, row));
    labels->addSpacing(detailTop);
    labels->addWidget(detail);
    // The stretch hands spare width to the labels, which keeps the control at the right edge.
    layout->addLayout(labels, 1);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

}  // namespace

GeneralPane::GeneralPane(PaneServices &services, QWidget *parent)
    : PaneScaffold(QStringLiteral("General"), parent), m_services(services), m_launchAtLogin(services.loginItem.isEnabled())
{
    QVBoxLayout *column = content();
    column->addWidget(new Eyebrow(QStringLiteral("Dictation"), this));
    column->addWidget(buildDictationCard());
    column->addWidget(new Eyebrow(QStringLiteral("Behavior"), this));
    column->addWidget(buildBehaviorCard());

    m_settingsSubscription = m_services.settings.objectWillChange.connect([this] { scheduleRedraw(); });
    // Has to follow the card builders, which create the widgets it writes to. It also gives the
    // microphone line its first text.
    redraw();
}

GeneralPane::~GeneralPane() = default;

QWidget *GeneralPane::buildDictationCard()
{
    auto *card = new SettingsCard(this);

    auto *hold = new QWidget(card);
    auto *run = new QHBoxLayout(hold);
    run->setContentsMargins(0, 0, 0, 0);
    run->setSpacing(6);
    run->addWidget(styledLabel(QStringLiteral("Hold"), Theme::font(12), Theme::inkSecondary, hold));
    m_keycap = new Keycap(dictationKeyBadgeLabel(m_services.settings.dictationKey.get()), 24, 10.5, hold);
    run->addWidget(m_keycap);
    // Wraps where the window is narrow (a small screen at a large scale), so Change stays in it.
    QLabel *rest = styledLabel(QStringLiteral("and speak. Double-tap for hands-free."), Theme::font(12), Theme::inkSecondary, hold);
    rest->setWordWrap(true);
    run->addWidget(rest, 1);
    m_changeKey = new QuietButton(QStringLiteral("Change"), false, card);
    m_changeKey->setAccessibleName(QStringLiteral("Change dictation key"));
    connect(m_changeKey, &QAbstractButton::clicked, this, [this] { showShortcuts(); });
    card->addRow(detailRow(QStringLiteral("Shortcuts"), hold, 2, m_changeKey, card));
    // Decided once, while the card is built: redraw() neither adds nor removes the guide row.
    if (m_services.keyGuide && m_services.keyGuide->guide.explains()) {
        auto *guide = new QWidget(card);
        auto *margins = new QVBoxLayout(guide);
        margins->setContentsMargins(18, 4, 18, 14);
        m_keyGuide = new KeyGuideBox(*m_services.keyGuide, guide);
        margins->addWidget(m_keyGuide);
        card->addRow(guide);
    }

    // Left empty here; redraw() writes the device name into it.
    m_microphone = new WrappedText(QString(), Theme::font(12), Theme::inkSecondary, 2, card);
    auto *changeMicrophone = new QuietButton(QStringLiteral("Change"), false, card);
    changeMicrophone->setAccessibleName(QStringLiteral("Change microphone"));
    m_changeMicrophone = changeMicrophone;
    m_microphoneMenu = new QMenu(changeMicrophone);
    changeMicrophone->setMenu(m_microphoneMenu);
    // Filling the menu on opening reads the devices and the stored choice afresh, so neither can
    // be stale from the time the pane was built.
    connect(m_microphoneMenu, &QMenu::aboutToShow, this, [this] { fillMicrophoneMenu(); });
    card->addRow(detailRow(QStringLiteral("Microphone"), m_microphone, 0, changeMicrophone, card));
    return card;
}

QWidget *GeneralPane::buildBehaviorCard()
{
    AppSettings &settings = m_services.settings;
    auto *card = new SettingsCard(this);
    m_sounds = new SettingsSwitch(settings.soundsEnabled, card);
    card->addRow(new SettingsRow(QStringLiteral("Sounds"), QStringLiteral("Play a cue when recording starts and stops."),
                                 m_sounds, card));
    m_mute = new SettingsSwitch(settings.muteOutputWhileDictating, card);
    auto *muteRow = new SettingsRow(QStringLiteral("Mute speakers while dictating"),
                                    QStringLiteral("Silence whatever is playing so it doesn't end up in the transcript; "
                                                   "restored when you let go."),
                                    m_mute, card);
    muteRow->subtitleLabel()->keepLastWordsTogether();
    card->addRow(muteRow);
    // The two switches above are given their setting directly. This one has none: it starts from
    // the login item's state as read in the constructor, and its clicks go to setLaunchAtLogin().
    m_launch = new AccentToggle(card);
    m_launch->setChecked(m_launchAtLogin);
    // Only the user's flips run the handler; setting the switch back from code does not.
    connect(m_launch, &QAbstractButton::clicked, this, [this](bool on) { setLaunchAtLogin(on); });
    card->addRow(new SettingsRow(QStringLiteral("Launch at login"),
                                 QStringLiteral("Start Sorvin when you sign in to this computer."), m_launch, card));

    m_loginErrorDivider = new CardDivider(card);
    card->addWidget(m_loginErrorDivider);
    auto *errorBox = new QWidget(card);
    auto *inset = new QVBoxLayout(errorBox);
    inset->setContentsMargins(18, 10, 18, 10);
    // The box must stay the caption's direct parent, because showLoginItemError() hides it through
    // parentWidget(). Hiding the caption alone would leave the box's margins as a gap in the card.
    m_loginError = new CaptionText(QString(), Theme::destructive, errorBox);
    inset->addWidget(m_loginError);
    card->addWidget(errorBox);
    // Hides the divider and the box from the start, as long as there is no error to show.
    showLoginItemError();
    return card;
}

QString GeneralPane::microphoneSubtitle(const std::optional<QString> &preferredUid,
                                        const std::vector<AudioInputSource> &devices,
                                        const std::optional<AudioInputSource> &systemDefault)
{
    // A stored choice decides the text even when its device is gone. With "usb-1" stored and only
    // "built-in" connected, the result is the notice below, and the stored choice is left alone,
    // so the device's name returns once it is listed again.
    if (preferredUid) {
        for (const AudioInputSource &device : devices) {
            if (device.uid == *preferredUid)
                return device.name;
        }
        return QStringLiteral("Selected mic unavailable — using system default");
    }
    // Without a stored choice, a default device named "Desk Mic" reads "Desk Mic (system
    // default)"; if no default is known, the general words stand alone.
    if (!systemDefault)
        return QStringLiteral("System default");
    return systemDefault->name + QStringLiteral(" (system default)");
}

void GeneralPane::fillMicrophoneMenu()
{
    // Drops the entries of the previous opening, which would otherwise be listed twice.
    m_microphoneMenu->clear();
    auto *group = new QActionGroup(m_microphoneMenu);
    group->setExclusive(true);
    const std::optional<QString> preferred = m_services.settings.preferredInputUID.get();
    const auto add = [&](const QString &text, const std::optional<QString> &uid) {
        QAction *action = m_microphoneMenu->addAction(text);
        action->setCheckable(true);
        // Compared as optionals: no stored choice ticks "System default", and a stored device that
        // is not listed ticks nothing.
        action->setChecked(uid == preferred);
        group->addAction(action);
        // The uid is captured by value, since the action fires after this function and its loop
        // variable are gone.
        connect(action, &QAction::triggered, this, [this, uid] { m_services.settings.preferredInputUID = uid; });
    };
    add(QStringLiteral("System default"), std::nullopt);
    for (const AudioInputSource &device : m_services.audioInput.sources())
        add(device.name, device.uid);
}

void GeneralPane::setLaunchAtLogin(bool enabled)
{
    LoginItem &item = m_services.loginItem;
    const Status changed = enabled ? item.enable() : item.disable();
    if (changed) {
        // A success also removes the error left by an earlier attempt.
        m_loginItemError.reset();
        m_launchAtLogin = enabled;
    } else {
        // If enabling fails while the item is off, the click has already turned the switch on; the
        // steps below turn it off again and the error appears under the row.
        m_loginItemError = changed.error().description;
        // Back to what the system really has, without running this handler again: a second
        // call would replace the error with the outcome of undoing it.
        m_launchAtLogin = item.isEnabled();
        const QSignalBlocker blocker(m_launch);
        m_launch->setChecked(m_launchAtLogin);
    }
    showLoginItemError();
}

void GeneralPane::showLoginItemError()
{
    m_loginError->setText(m_loginItemError.value_or(QString()));
    // The divider and the box change together, so no stray line remains when the error goes.
    m_loginErrorDivider->setVisible(m_loginItemError.has_value());
    m_loginError->parentWidget()->setVisible(m_loginItemError.has_value());
}

void GeneralPane::showShortcuts()
{
    // One sheet at a time: further clicks do nothing while it is open.
    if (m_sheet)
        return;
    // The sheet belongs to the pane: leaving the pane closes it with the rest of its state.
    m_sheet = new ShortcutsSheet(m_services.settings, m_services.keyCodes, m_services.fallbackShortcut, this);
    // Closing destroys the sheet. The check above relies on m_sheet reading null after that, or
    // the sheet could not be opened a second time.
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}

void GeneralPane::scheduleRedraw()
{
    // Announcements come before the change: read the settings on a later turn.
    if (m_redrawPending)
        return;
    // Announcements that arrive before the timer fires share one redraw: of three in a row, the
    // first schedules it and the other two return early.
    m_redrawPending = true;
    // The pane is the timer's context object, so the call is dropped if the pane is destroyed
    // first.
    QTimer::singleShot(0, this, [this] { redraw(); });
}

void GeneralPane::redraw()
{
    // Cleared before anything is read, so an announcement that comes during the redraw schedules
    // another one.
    m_redrawPending = false;
    const AppSettings &settings = m_services.settings;
    m_keycap->setLabel(dictationKeyBadgeLabel(settings.dictationKey.get()));
    AudioInput &input = m_services.audioInput;
    m_microphone->setText(microphoneSubtitle(settings.preferredInputUID.get(), input.sources(), input.defaultSource()));
    // Orca says a button's name and role, not the row around it: each Change says what it
    // changes now.
    m_changeKey->setAccessibleDescription(QStringLiteral("Hold %1 and speak. Double-tap for hands-free.").arg(m_keycap->label()));
    // Copied after setText() above, so the description carries the current device and not the
    // previous one.
    m_changeMicrophone->setAccessibleDescription(m_microphone->text());
}

}  // namespace sorvin
