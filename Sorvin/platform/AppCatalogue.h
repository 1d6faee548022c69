#pragma once

// The apps of this computer by app id: the installed ones (their desktop entries), the ones
// running now, their icons, and which app a window belongs to. Shared by the front-app lookup,
// the per-app rules and the icon tiles. Main thread only.

#include "platform/Workspace.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace sorvin {

struct InstalledApp {
    QString id;                // the desktop-file id without ".desktop": "org.gnome.TextEditor"
    QString name;              // Name= in the user's language
    QString icon;              // Icon=: an icon-theme name or an absolute path; may be empty
    QStringList wmClasses;     // StartupWMClass=
    QString executable;        // the program Exec= starts, without its folder

    bool operator==(const InstalledApp &) const = default;
};

// What a window says about its app, read from its properties.
struct WindowClues {
    QString gtkApplicationId;  // _GTK_APPLICATION_ID
    QString kdeDesktopFile;    // _KDE_NET_WM_DESKTOP_FILE
    QString wmClassInstance;   // WM_CLASS, first part
    QString wmClassClass;      // WM_CLASS, second part
    QString executable;        // the window's process's program, without its folder
};

class AppCatalogue {
public:
    virtual ~AppCatalogue() = default;

    // Installed apps that are shown to people (no Hidden or NoDisplay entries), by name.
    virtual std::vector<InstalledApp> installedApps() = 0;
    // The installed app with this id; an id is only ever looked up, never made into a path.
    virtual std::optional<InstalledApp> app(const QString &id) = 0;
    // The app's icon, from the icon theme or the file its entry names.
    virtual std::optional<QImage> icon(const QString &id) = 0;
    // Apps with a normal window that is not kept off the taskbar, once each.
    virtual std::vector<RunningApp> runningApps() = 0;
    // The app id of a window: its GTK application id, its KDE desktop file, its WM_CLASS matched
    // to an entry's StartupWMClass or id, its program matched to an entry's Exec; else the
    // WM_CLASS class.
    virtual QString appIdForWindow(const WindowClues &clues) = 0;
};

}  // namespace sorvin
