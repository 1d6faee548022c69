/*
 * Turns the state of dictation, speech and audio into a tray icon and menu. When the menu opens,
 * rebuild() takes a snapshot with currentInputs(), build() turns it into plain entries, and fill()
 * makes Qt actions whose choice comes back through perform(). Since build() and iconFor() work
 * from their arguments, what is shown can be decided without a tray. The icon takes a separate
 * path: a change in phase, pause flag or accessibility notice posts updateIcon() to the main
 * queue, which reads the values anew.
 */
#include "shell/MenuBarMenu.h"

#include "dictation/AppSettings.h"
#include "pipeline/DictationController.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "shell/Theme.h"
#include "shell/UpdateManager.h"
#include "speech/ModelManager.h"
#include "speech/SpeechPlanStore.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

namespace sorvin {
namespace {

using A = MenuEntry::Action;

// The enabled flag is separate from the action: an entry with no action still looks choosable
// unless the caller passes false.
MenuEntry item(QString title, A action, bool enabled = true)
{
    MenuEntry e;
    e.title = std::move(title);
    e.action = action;
    e.enabled = enabled;
    return e;
}

// A notice that sends the user to a pane takes them there when chosen.
MenuEntry noticeItem(const QString &notice)
{
    // The pane is recognised by the notice's wording, so a notice that is reworded or translated
    // without these exact words becomes a plain disabled line.
    if (notice.contains(QStringLiteral("Settings → Languages")))
        return item(notice, A::openLanguageSettings);
    if (notice.contains(QStringLiteral("Settings → Cleanup → Model")))
        return item(notice, A::openCleanupModelSettings);
    return item(notice, A::none, false);
}

}  // namespace

// The order of the tests is the order of importance: a reason for being off hides everything else,
// then paused, working and recording. Paused while recording, for example, gives mic.slash and not
// mic.fill.
MenuIcon MenuBarMenu::iconFor(bool recording, bool working, bool paused, const std::optional<QString> &offNotice)
{
    if (offNotice) {
        // Only a revoked permission is the permission's fault; a key tap that cannot run is not.
        const bool permission = *offNotice == DictationController::accessibilityRevokedNotice();
        return {QStringLiteral("exclamationmark.triangle"),
                permission ? QStringLiteral("Sorvin (dictation off — Accessibility permission missing)")
                           : QStringLiteral("Sorvin (dictation off)")};
    }
    if (paused)
        return {QStringLiteral("mic.slash"), QStringLiteral("Sorvin (paused)")};
    if (working)
        return {QStringLiteral("waveform"), QStringLiteral("Sorvin (working)")};
    if (recording)
        return {QStringLiteral("mic.fill"), QStringLiteral("Sorvin (recording)")};
    return {QStringLiteral("MenuBarIcon"), QStringLiteral("Sorvin")};
}

// Lists the entries from top to bottom, with a separator after each group that is present, so an
// absent group leaves no doubled line.
std::vector<MenuEntry> MenuBarMenu::build(const MenuInputs &in)
{
    std::vector<MenuEntry> out;
    auto separator = [&out] { out.push_back(MenuEntry::separator()); };

    std::vector<QString> notices;
    if (in.lastFailureNotice)
        notices.push_back(*in.lastFailureNotice);
    if (in.cleanupUnavailableNotice)
        notices.push_back(*in.cleanupUnavailableNotice);
    if (in.storeNotice)
        notices.push_back(*in.storeNotice);
    // The accessibility notice comes first, before the failure, cleanup and store notices. With
    // none of the four set, the group and its separator are left out.
    if (in.accessibilityNotice || !notices.empty()) {
        if (in.accessibilityNotice) {
            // The Accessibility window can only help with the permission.
            const bool permission = *in.accessibilityNotice == DictationController::accessibilityRevokedNotice();
            MenuEntry e = item(*in.accessibilityNotice, permission ? A::openAccessibilityHelp : A::none, permission);
            e.icon = QStringLiteral("exclamationmark.triangle");
            out.push_back(e);
        }
        for (const QString &n : notices)
            out.push_back(noticeItem(n));
        separator();
    }

    // One of three forms is chosen: a plan problem links to the settings, a plan without a system
    // engine locale shows a disabled line about automatic detection, and otherwise the user picks
    // a language. The problem is tested first, so it wins even when a locale is set.
    if (in.plan.problem) {
        const QString message = in.plan.problem->kind() == SpeechPlan::Problem::Kind::noLanguages
                                    ? QStringLiteral("No dictation language selected")
                                    : in.plan.problem->message();
        out.push_back(item(QStringLiteral("⚠ ") + message + QStringLiteral(" — open Settings"), A::openLanguageSettings));
        separator();
    } else if (!in.plan.systemEngineLocale) {
        out.push_back(item(QStringLiteral("Language detected automatically"), A::none, false));
        separator();
    } else {
        if (in.installedLanguageLocales.empty()) {
            out.push_back(item(QStringLiteral("No language installed — open Settings"), A::openLanguageSettings));
        } else {
            MenuEntry language = item(QStringLiteral("Language"), A::none);
            language.kind = MenuEntry::Kind::submenu;
            // Language codes are compared, not full identifiers, so an installed locale is still
            // checked when it differs from the active one only in its region. Entries that share
            // the active code are all checked.
            const auto activeCode = SpeechLocale(in.activeLocaleIdentifier).languageCode();
            for (const SpeechLocale &locale : in.installedLanguageLocales) {
                // The title falls back from the display name to the language code and then to the
                // full identifier, so a missing name function does not leave the entry blank.
                QString title = in.languageName ? in.languageName(locale) : QString();
                if (title.isEmpty())
                    title = locale.languageCode().value_or(locale.bcp47());
                MenuEntry e = item(title, A::selectLanguage);
                // The full identifier travels with the entry, since perform() stores this value as
                // the active locale.
                e.represented = locale.bcp47();
                e.checked = locale.languageCode() == activeCode;
                language.submenu.push_back(e);
            }
            out.push_back(language);
        }
        separator();
    }

    MenuEntry microphone = item(QStringLiteral("Microphone"), A::none);
    microphone.kind = MenuEntry::Kind::submenu;
    // This entry leaves `represented` empty on purpose: perform() copies that emptiness into the
    // preferred input, which is how the choice of a device is cleared.
    MenuEntry systemDefault = item(in.systemDefaultInput ? QStringLiteral("System Default (%1)").arg(in.systemDefaultInput->name)
                                                         : QStringLiteral("System Default"),
                                   A::selectInput);
    systemDefault.checked = !in.preferredInputUID;
    microphone.submenu.push_back(systemDefault);
    if (!in.inputDevices.empty()) {
        microphone.submenu.push_back(MenuEntry::separator());
        for (const AudioInputDevice &device : in.inputDevices) {
            MenuEntry e = item(device.name, A::selectInput);
            e.represented = device.uid;
            // An empty preference equals no uid, so only System Default is checked then. If the
            // preferred device is not in the list, nothing in this submenu is checked, although
            // the preference is kept.
            e.checked = in.preferredInputUID == device.uid;
            microphone.submenu.push_back(e);
        }
    }
    out.push_back(microphone);
    separator();

    out.push_back(item(in.isPaused ? QStringLiteral("Resume Sorvin") : QStringLiteral("Pause Sorvin"), A::togglePause));
    separator();
    out.push_back(item(QStringLiteral("History…"), A::openHistory));
    out.push_back(item(QStringLiteral("Setup Guide…"), A::openOnboarding));
    separator();
    // No key shortcuts: a tray menu's would work only while the menu is open.
    out.push_back(item(QStringLiteral("Settings…"), A::openSettings));
    separator();
    if (in.updatesConfigured) {
        out.push_back(item(QStringLiteral("Check for Updates…"), A::checkForUpdates));
        separator();
    }
    out.push_back(item(QStringLiteral("Quit Sorvin"), A::quit));
    return out;
}

// Draws the symbol in code. A name that matches none of the cases gets Sorvin's own mark, which is
// how "MenuBarIcon" is drawn, so a mistyped symbol name shows that mark and no error.
QIcon MenuBarMenu::drawIcon(const QString &symbol)
{
    QPixmap pixmap(44, 44);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Coordinates below are on a 22 by 22 grid, doubled to fill the 44 pixels; a point at (11, 11)
    // lands on pixel (22, 22), the centre.
    p.scale(2, 2);
    const QColor ink(40, 40, 40);
    QPen pen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    auto microphone = [&p, &ink](bool filled) {
        QPainterPath body;
        body.addRoundedRect(QRectF(8, 3, 6, 10), 3, 3);
        if (filled)
            p.fillPath(body, ink);
        else
            p.drawPath(body);
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. Starting
        // at 180 and spanning 180 degrees gives the lower half, whose lowest point, y = 6 + 10 =
        // 16, is where the stem begins.
        p.drawArc(QRectF(5.5, 6, 11, 10), 180 * 16, 180 * 16);
        p.drawLine(QPointF(11, 16), QPointF(11, 19));
    };
    if (symbol == u"mic.fill") {
        microphone(true);
    } else if (symbol == u"mic.slash") {
        microphone(false);
        p.drawLine(QPointF(4, 3), QPointF(18, 19));
    } else if (symbol == u"waveform") {
        // The bars are centred on y = 11 and stand 3.5 apart from x = 4 to x = 18. The middle one,
        // 14 high, runs from y = 4 to y = 18.
        const double heights[] = {4, 9, 14, 8, 5};
        for (int i = 0; i < 5; ++i)
            p.drawLine(QPointF(4 + i * 3.5, 11 - heights[i] / 2), QPointF(4 + i * 3.5, 11 + heights[i] / 2));
    } else if (symbol == u"exclamationmark.triangle") {
        QPainterPath tri;
        tri.moveTo(11, 3);
        tri.lineTo(20, 19);
        tri.lineTo(2, 19);
        tri.closeSubpath();
        p.drawPath(tri);
        p.drawLine(QPointF(11, 9), QPointF(11, 13.5));
        p.drawPoint(QPointF(11, 16.5));
    } else {
        // Sorvin's own mark: a speech bubble holding a level bar trio, in the accent colour.
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::accent);
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(2, 3, 18, 13), 5, 5);
        bubble.moveTo(6, 15);
        bubble.lineTo(5, 20);
        bubble.lineTo(11, 15.5);
        p.drawPath(bubble.simplified());
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(7.5, 8), QPointF(7.5, 11));
        p.drawLine(QPointF(11, 6.5), QPointF(11, 12.5));
        p.drawLine(QPointF(14.5, 8), QPointF(14.5, 11));
    }
    // Painting must end before the pixmap is handed to the icon, as the painter would otherwise
    // still be active on it.
    p.end();
    return QIcon(pixmap);
}

// The menu is filled and the icon set before the tray is shown, so neither starts out empty. The
// services are kept by reference and must outlive this object.
MenuBarMenu::MenuBarMenu(AppSettings &settings, ModelManager &modelManager, DictationController &controller,
                         SpeechPlanStore &speechPlan, UpdateManager &updates, AudioInput &audioInput)
    : m_settings(settings), m_modelManager(modelManager), m_controller(controller), m_speechPlan(speechPlan),
      m_updates(updates), m_audioInput(audioInput), m_tray(new QSystemTrayIcon(this)), m_menu(new QMenu()),
      m_self(std::make_shared<MenuBarMenu *>(this))
{
    // The tray icon does not take ownership of the menu, which has no parent either; the
    // destructor deletes it.
    m_tray->setContextMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, [this] { rebuild(); });
    // A context menu normally answers only the secondary click, so a plain click opens the same
    // menu at the pointer.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_menu->popup(QCursor::pos());
    });
    rebuild();
    updateIcon();

    // Delivered through the main queue: the published values announce before they store.
    std::weak_ptr<MenuBarMenu *> weak = m_self;
    // The announced value is ignored, because updateIcon() reads all the state it needs. The weak
    // pointer covers a post that runs after this object is gone: m_self has died with it, the lock
    // fails and nothing is called.
    auto later = [weak](const auto &) {
        MainQueue::post([weak] {
            if (auto self = weak.lock())
                (*self)->updateIcon();
        });
    };
    m_cancellables += controller.phase.onChange(later);
    m_cancellables += controller.isPaused.onChange(later);
    m_cancellables += controller.accessibilityNotice.onChange(later);

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray->show();
    } else {
        Logger("menu").info("no tray host on this desktop; the menu is not shown");
        m_tray->show();  // shows itself once a tray host appears
    }
}

MenuBarMenu::~MenuBarMenu() { delete m_menu; }

// Asks the desktop for a tray host, not the icon whether it is visible; the icon counts as visible
// once show() was called, host or not.
bool MenuBarMenu::isShownInTray() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void MenuBarMenu::updateIcon()
{
    using K = DictationController::Phase::Kind;
    const auto &phase = m_controller.phase.get();
    // Cleaning and inserting both count as working; a phase other than these two and recording
    // falls through to the idle icon, unless dictation is paused or off.
    m_icon = iconFor(phase.is(K::recording), phase.is(K::cleaning) || phase.is(K::inserting), m_controller.isPaused.get(),
                     m_controller.accessibilityNotice.get());
    m_tray->setIcon(drawIcon(m_icon.symbol));
    m_tray->setToolTip(m_icon.description);
}

// Copies the current values so that build() sees one consistent state. The exception is
// languageName, which captures this object: the inputs must not be used after the menu object is
// destroyed.
MenuInputs MenuBarMenu::currentInputs() const
{
    SORVIN_MAIN_THREAD_ONLY();
    MenuInputs in;
    in.lastFailureNotice = m_controller.lastFailureNotice.get();
    in.cleanupUnavailableNotice = m_controller.cleanupUnavailableNotice.get();
    in.accessibilityNotice = m_controller.accessibilityNotice.get();
    if (storeNotice)
        in.storeNotice = storeNotice();
    in.plan = m_speechPlan.plan.get();
    in.installedLanguageLocales = m_modelManager.installedLanguageLocales();
    in.languageName = [this](const SpeechLocale &l) { return m_modelManager.languageDisplayName(l); };
    in.activeLocaleIdentifier = m_settings.activeLocaleIdentifier.get();
    in.systemDefaultInput = AudioInputDevice::systemDefault(m_audioInput);
    in.inputDevices = AudioInputDevice::availableDevices(m_audioInput);
    in.preferredInputUID = m_settings.preferredInputUID.get();
    in.isPaused = m_controller.isPaused.get();
    in.updatesConfigured = m_updates.isConfigured();
    return in;
}

void MenuBarMenu::perform(const MenuEntry &entry)
{
    SORVIN_MAIN_THREAD_ONLY();
    // The callbacks are optional; choosing an entry whose callback is unset does nothing.
    auto fire = [](const std::function<void()> &f) {
        if (f)
            f();
    };
    switch (entry.action) {
    case A::none:
        return;
    case A::selectLanguage:
        // Unlike the input choice below, an empty value here is ignored, so the active locale is
        // not cleared from the menu.
        if (entry.represented)
            m_settings.activeLocaleIdentifier = *entry.represented;
        return;
    case A::selectInput:
        // Assigned as it is, empty or not: a device's uid selects that device, and the empty value
        // of System Default removes the preference.
        m_settings.preferredInputUID = entry.represented;
        return;
    case A::togglePause:
        m_controller.isPaused = !m_controller.isPaused.get();
        return;
    case A::openHistory:
        return fire(onOpenHistory);
    case A::openSettings:
        return fire(onOpenSettings);
    case A::openLanguageSettings:
        return fire(onOpenLanguageSettings);
    case A::openCleanupModelSettings:
        return fire(onOpenCleanupModelSettings);
    case A::openOnboarding:
        return fire(onOpenOnboarding);
    case A::openAccessibilityHelp:
        return fire(onOpenAccessibilityHelp);
    case A::checkForUpdates:
        return fire(onCheckForUpdates);
    case A::quit:
        // Quit is the one action with a fallback, so the entry works even when no handler is set.
        if (onQuit)
            onQuit();
        else
            QApplication::quit();
        return;
    }
}

// Calls itself for submenus, so entries can be nested to any depth. The actions and submenus
// belong to the menu they are added to.
void MenuBarMenu::fill(QMenu *menu, const std::vector<MenuEntry> &entries)
{
    for (const MenuEntry &e : entries) {
        if (e.kind == MenuEntry::Kind::separator) {
            menu->addSeparator();
            continue;
        }
        if (e.kind == MenuEntry::Kind::submenu) {
            QMenu *sub = menu->addMenu(e.title);
            sub->setTitle(e.title);
            fill(sub, e.submenu);
            continue;
        }
        QAction *action = menu->addAction(e.title);
        action->setEnabled(e.enabled);
        // Language and input choices are checkable even when unchecked, so they read as options in
        // a list. Other entries become checkable only if they are checked.
        if (e.checked || e.action == A::selectLanguage || e.action == A::selectInput) {
            action->setCheckable(true);
            action->setChecked(e.checked);
        }
        if (!e.icon.isEmpty())
            action->setIcon(drawIcon(e.icon));
        // The entry is captured by value because rebuild() passes a temporary list that is gone
        // long before the user chooses anything.
        connect(action, &QAction::triggered, this, [this, e] { perform(e); });
    }
}

void MenuBarMenu::rebuild()
{
    // Clearing a menu removes its actions but leaves submenus alive as its children, so without
    // this loop each opening would leave another set behind. They are deleted later, from the
    // event loop, and not in the middle of the menu's own opening signal.
    for (QMenu *sub : m_menu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly))
        sub->deleteLater();
    m_menu->clear();
    fill(m_menu, build(currentInputs()));
}

}  // namespace sorvin
