#pragma once

#include "platform/Result.h"

#include <QString>

#include <functional>

namespace sorvin {

// How the dictation key reaches Sorvin in this session, and what the first-run key page and
// Settings → General tell the user about it: which way works here, what to grant or paste, a
// settings page to open and a test that waits for a press.
struct KeyGuide {
    enum class Way {
        x11Key,               // the key itself, heard on X11: nothing to explain
        kdeLegacyX11Key,      // KDE lets X11 apps hear modifiers: the key itself
        desktopShortcut,      // a GlobalShortcuts portal binds the trigger
        compositorBindings,   // sway, Hyprland: bindings run sorvin --dictation-key
        gnomeCustomShortcut,  // GNOME 43–47: a custom shortcut toggles hands-free
    };
    // The desktop's own settings page the guide opens.
    enum class SettingsPage { none, legacyX11Apps, keyboardShortcuts };

    Way way = Way::x11Key;
    QString desktop;  // "KDE", "GNOME", "sway", "Hyprland", or what XDG_CURRENT_DESKTOP says
    QString program = QStringLiteral("sorvin");  // how a binding starts Sorvin
    QString keysym = QStringLiteral("Control_R");  // the dictation key's keysym, for bindings

    // Where the text reaches Wayland windows through the RemoteDesktop portal and it cannot keep
    // the desktop's consent (a portal before version 2): GNOME asks at each start.
    bool asksConsentAtEachStart = false;

    // How the first run's pages name what the user holds or presses here.
    struct Naming {
        QString phrase;        // in a sentence: "Right Ctrl", "the Ctrl+Alt+D shortcut"
        QString cap;           // on the keycap
        bool isKey = true;     // the dictation key itself, not a shortcut standing for it
        bool toggles = false;  // pressed once to start and once to insert, not held
    };
    // `keyLabel` and `keyCap` name the dictation key; `trigger` is what the desktop bound.
    Naming naming(const QString &keyLabel, const QString &keyCap, const QString &trigger) const;
    // What the try page adds: how the key reaches Sorvin here and what the desktop asks.
    QString tryNote() const;

    bool explains() const { return way != Way::x11Key; }
    // Which way the key works here; `trigger` is what the desktop bound, empty when none yet.
    QString headline(const QString &trigger) const;
    // What the user grants, pastes or does.
    QString steps() const;
    // Lines to paste into the compositor's configuration; empty where none.
    QString pasteLines() const;
    SettingsPage settingsPage() const;
    QString settingsButtonTitle() const;
};

// What the windows need to show the guide and run its test; the delegate fills it.
struct KeyGuideServices {
    KeyGuide guide;
    std::function<QString()> boundTrigger;
    std::function<Status(KeyGuide::SettingsPage)> openSettings;
    // Waits for one press of the dictation key (which then starts no dictation) and calls
    // `heard`; stopWaiting gives the key back to dictation.
    std::function<void(std::function<void()> heard)> waitForPress;
    std::function<void()> stopWaiting;
};

}  // namespace sorvin
