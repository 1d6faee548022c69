#pragma once

#include "platform/Published.h"
#include "speech/AudioInputDevice.h"
#include "speech/SpeechPlan.h"

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace sorvin {

class AppSettings;
class AudioInput;
class DictationController;
class ModelManager;
class SpeechPlanStore;
class UpdateManager;

// One line of the tray menu, as the menu builder decides it.
struct MenuEntry {
    enum class Kind { item, separator, submenu };
    enum class Action { none, selectLanguage, selectInput, togglePause, openHistory, openSettings,
                        openLanguageSettings, openCleanupModelSettings, openOnboarding, openAccessibilityHelp, checkForUpdates, quit };
    Kind kind = Kind::item;
    QString title;
    bool enabled = true;
    bool checked = false;
    Action action = Action::none;
    std::optional<QString> represented;  // the locale id or device uid of the choice
    QString icon;                        // symbol name, or empty
    std::vector<MenuEntry> submenu;

    static MenuEntry separator() { return MenuEntry{Kind::separator}; }
};

// Everything the menu reads when it is about to open.
struct MenuInputs {
    std::optional<QString> lastFailureNotice;
    std::optional<QString> cleanupUnavailableNotice;
    std::optional<QString> storeNotice;  // history kept for this session only
    std::optional<QString> accessibilityNotice;
    SpeechPlan plan;
    std::vector<SpeechLocale> installedLanguageLocales;
    std::function<QString(const SpeechLocale &)> languageName;
    QString activeLocaleIdentifier;
    std::optional<AudioInputDevice> systemDefaultInput;
    std::vector<AudioInputDevice> inputDevices;
    std::optional<QString> preferredInputUID;
    bool isPaused = false;
    bool updatesConfigured = false;
};

struct MenuIcon {
    QString symbol;       // "exclamationmark.triangle", "mic.slash", "waveform", "MenuBarIcon", "mic.fill"
    QString description;  // the accessible description
};

// The tray icon and its menu. The icon follows the controller's phase, pause flag and
// accessibility notice; the menu is built afresh each time it opens. Main thread only.
class MenuBarMenu : public QObject {
public:
    MenuBarMenu(AppSettings &settings, ModelManager &modelManager, DictationController &controller,
                SpeechPlanStore &speechPlan, UpdateManager &updates, AudioInput &audioInput);
    ~MenuBarMenu() override;

    std::function<void()> onOpenSettings;
    std::function<void()> onOpenHistory;
    std::function<void()> onOpenLanguageSettings;  // a notice that points to the Languages pane
    std::function<void()> onOpenCleanupModelSettings;  // one that points to the local model
    std::function<void()> onOpenOnboarding;
    std::function<void()> onOpenAccessibilityHelp;
    std::function<void()> onCheckForUpdates;
    std::function<void()> onQuit;
    // Why history lives only as long as this session, when it does; read as the menu opens.
    std::function<std::optional<QString>()> storeNotice;

    static std::vector<MenuEntry> build(const MenuInputs &inputs);
    // `offNotice`: why dictation is off, if it is (the controller's accessibility notice).
    static MenuIcon iconFor(bool recording, bool working, bool paused, const std::optional<QString> &offNotice);
    static QIcon drawIcon(const QString &symbol);

    MenuInputs currentInputs() const;
    void perform(const MenuEntry &entry);  // what choosing an entry does
    const MenuIcon &currentIcon() const { return m_icon; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    // Whether a tray host shows the icon now. Without one the icon waits and shows once a host
    // appears.
    bool isShownInTray() const;
    QMenu *menu() const { return m_menu; }

private:
    void updateIcon();
    void rebuild();
    void fill(QMenu *menu, const std::vector<MenuEntry> &entries);

    AppSettings &m_settings;
    ModelManager &m_modelManager;
    DictationController &m_controller;
    SpeechPlanStore &m_speechPlan;
    UpdateManager &m_updates;
    AudioInput &m_audioInput;
    QSystemTrayIcon *m_tray;
    QMenu *m_menu;
    MenuIcon m_icon;
    SubscriptionBag m_cancellables;
    std::shared_ptr<MenuBarMenu *> m_self;
};

}  // namespace sorvin
