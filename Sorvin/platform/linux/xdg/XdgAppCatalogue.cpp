/*
 * Reads the .desktop files of the data folders once into a map from id to entry, and answers from
 * that map. The methods that need it call load first, directly or through app and appIdForWindow.
 * appIdForWindow tries the strongest clue first and falls back to weaker ones; runningApps uses it
 * to turn the lister's windows into distinct apps. Entries marked NoDisplay stay in the map so
 * that ids and windows can be matched to them, but both app lists leave them out.
 */
#include "platform/linux/xdg/XdgAppCatalogue.h"

#include "platform/MainQueue.h"
#include "platform/linux/xdg/DesktopEntry.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QProcess>

#include <algorithm>
#include <set>

namespace sorvin {
namespace {

// The locale keys a localised value is looked up by, best first: "sv_SE@euro" gives
// sv_SE@euro, sv_SE, sv@euro, sv.
QStringList localeKeys(const QString &localeName)
{
    // "sv_SE.UTF-8@euro" has its dot at 5 and its "@" at 11: the modifier "@euro" is cut off
    // first, then the name is cut at the dot to "sv_SE".
    QString name = localeName;
    const qsizetype dot = name.indexOf(u'.');
    QString modifier;
    if (const qsizetype at = name.indexOf(u'@'); at >= 0) {
        modifier = name.mid(at);
        name = name.left(at);
    }
    // A dot inside the modifier lies beyond the shortened name, so the smaller of the two
    // positions keeps the name whole.
    if (dot >= 0)
        name = name.left(std::min(dot, name.size()));
    const QString lang = name.section(u'_', 0, 0);
    QStringList keys;
    if (!modifier.isEmpty())
        keys << name + modifier;
    if (name != lang)
        keys << name;
    if (!modifier.isEmpty())
        keys << lang + modifier;
    if (!lang.isEmpty())
        keys << lang;
    keys.removeDuplicates();
    return keys;
}

// The program Exec= starts, without folder, skipping an "env VAR=…" prefix.
QString executableOf(const QString &exec)
{
    // "env GDK_BACKEND=x11 /usr/bin/gedit %U" skips the first two words and gives "gedit", the
    // form that a window's executable is compared with.
    const QStringList words = QProcess::splitCommand(exec);
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &w = words[i];
        if (w == QLatin1String("env") || w.contains(u'='))
            continue;
        return QFileInfo(w).fileName();
    }
    return {};
}

}  // namespace

XdgAppCatalogue::XdgAppCatalogue(QStringList dataFolders, QString localeName, WindowLister windows)
    : m_folders(std::move(dataFolders)), m_locale(std::move(localeName)), m_windows(std::move(windows))
{
}

QStringList XdgAppCatalogue::standardDataFolders()
{
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    // The order is the precedence: load keeps the first entry it meets for an id, so the user's
    // own folder overrides the system's.
    QStringList folders{home, home + QStringLiteral("/flatpak/exports/share"),
                        QStringLiteral("/var/lib/flatpak/exports/share")};
    folders += dirs.split(u':', Qt::SkipEmptyParts);
    folders.removeDuplicates();
    return folders;
}

std::optional<InstalledApp> XdgAppCatalogue::parseEntry(const QString &id, const QByteArray &contents,
                                                        const QString &localeName, bool *noDisplay)
{
    const auto group = desktopentry::mainGroup(contents);
    if (!group)
        return std::nullopt;
    const std::map<QString, QString> &keys = *group;
    const auto value = [&](const QString &key) {
        const auto it = keys.find(key);
        return it == keys.end() ? QString() : it->second;
    };
    if (value(QStringLiteral("Type")) != QLatin1String("Application") || desktopentry::isTrue(value(QStringLiteral("Hidden"))))
        return std::nullopt;
    // An entry with NoDisplay is still returned, with the flag set, because load keeps it for
    // lookups. The flag is left untouched when the entry was rejected above.
    if (noDisplay)
        *noDisplay = desktopentry::isTrue(value(QStringLiteral("NoDisplay")));

    InstalledApp app;
    app.id = id;
    // The first locale key with a non-empty name wins, then the plain Name. An entry without
    // either is dropped, so an app in the map has a name.
    for (const QString &locale : localeKeys(localeName)) {
        app.name = desktopentry::unescape(value(QStringLiteral("Name[%1]").arg(locale)));
        if (!app.name.isEmpty())
            break;
    }
    if (app.name.isEmpty())
        app.name = desktopentry::unescape(value(QStringLiteral("Name")));
    if (app.name.isEmpty())
        return std::nullopt;
    app.icon = desktopentry::unescape(value(QStringLiteral("Icon")));
    if (const QString wmClass = desktopentry::unescape(value(QStringLiteral("StartupWMClass"))); !wmClass.isEmpty())
        app.wmClasses << wmClass;
    app.executable = executableOf(value(QStringLiteral("Exec")));
    return app;
}

void XdgAppCatalogue::load()
{
    if (m_loaded)
        return;
    // Set before the reading starts, so the folders are read at most once, even when they hold
    // nothing. Entries installed later are not noticed by this object.
    m_loaded = true;
    std::set<QString> seen;  // an id the first folder has, even hidden, hides it further down
    for (const QString &folder : m_folders) {
        const QString root = folder + QStringLiteral("/applications");
        QDirIterator it(root, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QString id = QDir(root).relativeFilePath(path);
            // Drops the 8 characters of ".desktop"; a subfolder then becomes part of the id, so
            // "kde/okular.desktop" gives "kde-okular".
            id.chop(8);
            id.replace(u'/', u'-');
            // The id is claimed before the file is opened or parsed. That is what lets a Hidden or
            // unreadable entry in an earlier folder block the same id in a later one.
            if (!seen.insert(id).second)
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            bool noDisplay = false;
            if (auto app = parseEntry(id, file.readAll(), m_locale, &noDisplay))
                m_entries.emplace(id, Entry{*app, !noDisplay});
        }
    }
}

std::vector<InstalledApp> XdgAppCatalogue::installedApps()
{
    SORVIN_MAIN_THREAD_ONLY();
    load();
    std::vector<InstalledApp> out;
    for (const auto &[id, entry] : m_entries)
        if (entry.listed)
            out.push_back(entry.app);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Digits compare as numbers, so "App 2" sorts before "App 10". Names that compare equal keep
    // the id order of the map, thanks to the stable sort.
    collator.setNumericMode(true);
    std::stable_sort(out.begin(), out.end(),
                     [&](const InstalledApp &a, const InstalledApp &b) { return collator.compare(a.name, b.name) < 0; });
    return out;
}

std::optional<InstalledApp> XdgAppCatalogue::app(const QString &id)
{
    SORVIN_MAIN_THREAD_ONLY();
    load();
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return std::nullopt;
    return it->second.app;
}

std::optional<QImage> XdgAppCatalogue::loadIcon(const QString &icon) const
{
    if (icon.isEmpty())
        return std::nullopt;
    QImage image;
    // An absolute path names one file: if it does not load, no theme or folder is searched
    // instead.
    if (QFileInfo(icon).isAbsolute()) {
        image.load(icon);
        return image.isNull() ? std::nullopt : std::optional<QImage>(image);
    }
    image = QIcon::fromTheme(icon).pixmap(128, 128).toImage();
    if (!image.isNull())
        return image;
    // No theme, or one without it: the hicolor folders and pixmaps of every data folder.
    static const char *const sizes[] = {"scalable", "512x512", "256x256", "128x128", "96x96", "64x64", "48x48", "32x32"};
    // Folder order outranks size: a small icon in an earlier folder is taken before a scalable one
    // in a later folder. Within a folder the larger sizes come first, and pixmaps are the last
    // resort. A file that exists but does not load is passed over.
    for (const QString &folder : m_folders) {
        for (const char *size : sizes) {
            for (const char *ext : {".svg", ".png"}) {
                const QString path = QStringLiteral("%1/icons/hicolor/%2/apps/%3%4").arg(folder, QLatin1String(size), icon,
                                                                                      QLatin1String(ext));
                if (QFile::exists(path) && image.load(path))
                    return image;
            }
        }
        for (const char *ext : {".png", ".svg", ".xpm"}) {
            const QString path = QStringLiteral("%1/pixmaps/%2%3").arg(folder, icon, QLatin1String(ext));
            if (QFile::exists(path) && image.load(path))
                return image;
        }
    }
    return std::nullopt;
}

std::optional<QImage> XdgAppCatalogue::icon(const QString &id)
{
    SORVIN_MAIN_THREAD_ONLY();
    const auto entry = app(id);
    return entry ? loadIcon(entry->icon) : std::nullopt;
}

std::vector<RunningApp> XdgAppCatalogue::runningApps()
{
    SORVIN_MAIN_THREAD_ONLY();
    std::vector<RunningApp> out;
    if (!m_windows)
        return out;
    // Ids already reported. An app with several windows appears once, with the process id of its
    // first window in the lister's order.
    std::set<QString> listed;
    for (const ClientWindow &window : m_windows()) {
        // This call also loads the entries, so it has to come before the search of m_entries
        // below.
        const QString id = appIdForWindow(window.clues);
        // A service's window (the shell's, a portal's consent dialog) belongs to no app a person
        // would name: its entry is not listed.
        const auto known = m_entries.find(id);
        if (id.isEmpty() || (known != m_entries.end() && !known->second.listed) || !listed.insert(id).second)
            continue;
        const auto entry = app(id);
        // An id without an entry is still reported, named by its window class or, failing that, by
        // the window title.
        const QString name = entry ? entry->name : (!window.clues.wmClassClass.isEmpty() ? window.clues.wmClassClass : window.title);
        out.push_back({window.pid, id, name});
    }
    return out;
}

QString XdgAppCatalogue::appIdForWindow(const WindowClues &clues)
{
    SORVIN_MAIN_THREAD_ONLY();
    // Reduces a path or file name to the bare id:
    // "/usr/share/applications/org.gnome.gedit.desktop" gives "org.gnome.gedit".
    const auto desktopId = [](QString s) {
        s = QFileInfo(s.trimmed()).fileName();
        if (s.endsWith(QLatin1String(".desktop")))
            s.chop(8);
        return s;
    };
    load();
    const QString applicationId = desktopId(clues.gtkApplicationId);
    const QString desktopFile = desktopId(clues.kdeDesktopFile);
    for (const QString &id : {applicationId, desktopFile})
        if (!id.isEmpty() && m_entries.count(id))
            return id;
    // Window classes are written in whatever case the toolkit likes ("Gedit", "gedit"). A Wayland
    // app id that names no entry is the toolkit's program name (gedit's is "gedit"), told like a
    // class: the app keeps the id of its desktop file on every desktop.
    const auto sameText = [](const QString &a, const QString &b) {
        return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
    };
    // Each class is tried against every StartupWMClass before any id, since an entry that declares
    // a class is a firmer match than one whose id happens to look the same. Both passes go through
    // the entries in id order, and the first match wins.
    for (const QString &wmClass : {clues.wmClassClass, clues.wmClassInstance, applicationId}) {
        if (wmClass.isEmpty())
            continue;
        for (const auto &[id, entry] : m_entries)
            for (const QString &startup : entry.app.wmClasses)
                if (sameText(startup, wmClass))
                    return id;
        for (const auto &[id, entry] : m_entries)
            if (sameText(id, wmClass))
                return id;
    }
    // A program that several entries start (a launcher such as "flatpak") names none of them.
    QString byProgram;
    // The first match is remembered while the count goes on, so a second match makes it 2 and the
    // program is then rejected as ambiguous.
    int programMatches = 0;
    if (!clues.executable.isEmpty())
        for (const auto &[id, entry] : m_entries)
            if (entry.app.executable == clues.executable && programMatches++ == 0)
                byProgram = id;
    if (programMatches == 1)
        return byProgram;
    // No entry matches, so the window's own claim serves as its id. The class returned last may be
    // empty, which runningApps takes as "no app".
    for (const QString &id : {applicationId, desktopFile})
        if (!id.isEmpty())
            return id;
    return clues.wmClassClass;
}

}  // namespace sorvin
