#pragma once

#include "platform/AppCatalogue.h"

#include <QStringList>

#include <functional>
#include <map>
#include <optional>

namespace sorvin {

// The installed apps from the desktop entries in the applications/ folders of the XDG data
// folders (Flatpak's exports among them), the first folder naming an id winning; running apps
// from the window manager's client list. Entries are read once, on first use.
class XdgAppCatalogue final : public AppCatalogue {
public:
    // A normal window that is not kept off the taskbar, with its process and its clues.
    struct ClientWindow {
        ProcessId pid = 0;
        WindowClues clues;
        QString title;
    };
    using WindowLister = std::function<std::vector<ClientWindow>()>;

    // `dataFolders` most important first; `localeName` as "sv_SE" picks the names.
    XdgAppCatalogue(QStringList dataFolders, QString localeName, WindowLister windows);

    // $XDG_DATA_HOME, the Flatpak export folders, then $XDG_DATA_DIRS (with their defaults).
    static QStringList standardDataFolders();

    std::vector<InstalledApp> installedApps() override;
    std::optional<InstalledApp> app(const QString &id) override;
    std::optional<QImage> icon(const QString &id) override;
    std::vector<RunningApp> runningApps() override;
    QString appIdForWindow(const WindowClues &clues) override;

    // The entry of one desktop file, or none when it is not a shown application (Hidden,
    // NoDisplay, no Name, not Type=Application). For tests.
    static std::optional<InstalledApp> parseEntry(const QString &id, const QByteArray &contents,
                                                  const QString &localeName, bool *noDisplay = nullptr);

private:
    struct Entry {
        InstalledApp app;
        bool listed = true;  // NoDisplay entries are known by id but not listed
    };
    void load();
    std::optional<QImage> loadIcon(const QString &icon) const;

    QStringList m_folders;
    QString m_locale;
    WindowLister m_windows;
    bool m_loaded = false;
    std::map<QString, Entry> m_entries;
};

}  // namespace sorvin
