/*
 * Switches launch at login by writing or removing one desktop entry in the autostart folder.
 * Nothing about its state is remembered: isEnabled reads the file anew on each call, so changes
 * made by other programs count at once. enable creates missing folders and replaces the file,
 * whatever it held. adoptEntryOfClone builds on these: it checks that the entry is on, finds the
 * program it starts, and calls enable if that program should give way to this one.
 */
#include "platform/linux/xdg/XdgAutostartLoginItem.h"

#include "platform/MainQueue.h"
#include "platform/linux/xdg/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace sorvin {

namespace {

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Creates `path` and the folders above it that are missing.
Status makeFolder(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return Status::success();
    if (info.exists())
        return Error::make(QStringLiteral("Could not create %1: %2").arg(path, systemReason(ENOTDIR)), QStringLiteral("autostart"));
    // Parents are made first. With /home/u present but .config missing, the path
    // /home/u/.config/autostart recurses up to /home/u and then creates .config and autostart on
    // the way back. The root is its own parent, which ends the recursion.
    const QString parent = info.absolutePath();
    if (parent != path) {
        if (Status made = makeFolder(parent); !made)
            return made;
    }
    // EEXIST counts as success, because another process may create the folder between the check
    // above and this call.
    if (::mkdir(QFile::encodeName(path).constData(), 0755) != 0 && errno != EEXIST)
        return Error::make(QStringLiteral("Could not create %1: %2").arg(path, systemReason(errno)), QStringLiteral("autostart"), errno);
    return Status::success();
}

}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(QString desktopId, QString program, QString configHome)
    : m_desktopId(std::move(desktopId)), m_program(std::move(program)), m_configHome(std::move(configHome))
{
}

QString XdgAutostartLoginItem::standardConfigHome()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + QStringLiteral("/.config");
}

QString XdgAutostartLoginItem::entryPath() const
{
    return m_configHome + QStringLiteral("/autostart/") + m_desktopId + QStringLiteral(".desktop");
}

QByteArray XdgAutostartLoginItem::entryContents(const QString &program)
{
    // Exec is a command line and TryExec a plain path, so they are encoded differently: /opt/my
    // app/sorvin is put in quotes for Exec but written bare for TryExec. Both values go into one
    // arg call, so that a "%2" within the first is not taken for a placeholder.
    const QString text = QStringLiteral(
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Sorvin\n"
                             "Comment=Push-to-talk dictation, transcribed on this computer\n"
                             "Exec=%1\n"
                             "TryExec=%2\n"
                             "Icon=se.quentor.sorvin\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n")
                             .arg(desktopentry::execValue(program), desktopentry::escape(program));
    return text.toUtf8();
}

bool XdgAutostartLoginItem::isEnabled() const
{
    SORVIN_MAIN_THREAD_ONLY();
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto group = desktopentry::mainGroup(file.readAll());
    if (!group)
        return false;
    const auto value = [&](const char *key) {
        const auto it = group->find(QString::fromLatin1(key));
        return it == group->end() ? QString() : it->second.trimmed();
    };
    // A missing X-GNOME-Autostart-enabled key counts as on; only the exact value "false" switches
    // the entry off.
    return !desktopentry::isTrue(value("Hidden")) && value("X-GNOME-Autostart-enabled") != QLatin1String("false");
}

Status XdgAutostartLoginItem::enable()
{
    SORVIN_MAIN_THREAD_ONLY();
    const QString path = entryPath();
    if (Status made = makeFolder(QFileInfo(path).absolutePath()); !made)
        return made;
    // QSaveFile writes to a temporary file, and commit puts it in place of the old one. On a
    // return before commit the old entry remains untouched.
    QSaveFile file(path);
    const auto failed = [&] {
        return Error::make(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()), QStringLiteral("autostart"));
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed();
    const QByteArray contents = entryContents(m_program);
    if (file.write(contents) != contents.size()) {
        file.cancelWriting();
        return failed();
    }
    if (!file.commit())
        return failed();
    return Status::success();
}

bool XdgAutostartLoginItem::isInstalledCopy(const QString &program) const
{
    // For /usr/bin/sorvin the prefix is /usr/bin/.., cleaned to /usr, so the launcher entry is
    // looked for in /usr/share/applications. cleanPath works on the text alone and does not follow
    // symbolic links.
    const QString prefix = QFileInfo(program).absolutePath() + QStringLiteral("/..");
    return QFileInfo(QDir::cleanPath(prefix + QStringLiteral("/share/applications/") + m_desktopId + QStringLiteral(".desktop")))
        .isFile();
}

Result<bool> XdgAutostartLoginItem::adoptEntryOfClone()
{
    if (!isInstalledCopy(m_program) || !isEnabled())
        return false;
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto group = desktopentry::mainGroup(file.readAll());
    file.close();
    if (!group)
        return false;
    const auto tryExec = group->find(QStringLiteral("TryExec"));
    const auto exec = group->find(QStringLiteral("Exec"));
    // TryExec is preferred since it holds just the path; Exec has to be taken apart to find its
    // program.
    const QString started = tryExec != group->end() ? desktopentry::unescape(tryExec->second)
                            : exec != group->end()  ? desktopentry::program(exec->second)
                                                    : QString();
    // Left alone are an entry that names no program, one that already starts this program, and one
    // that starts another installed copy.
    if (started.isEmpty() || QFileInfo(started).absoluteFilePath() == QFileInfo(m_program).absoluteFilePath() ||
        isInstalledCopy(started))
        return false;
    if (Status written = enable(); !written)
        return written.error();
    return true;
}

Status XdgAutostartLoginItem::disable()
{
    SORVIN_MAIN_THREAD_ONLY();
    const QString path = entryPath();
    QFile file(path);
    // exists follows links and is false for a dangling one, so the link itself is checked too and
    // gets removed. With neither there, the entry is already off, which is a success.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return Status::success();
    if (!file.remove())
        return Error::make(QStringLiteral("Could not remove %1: %2").arg(path, file.errorString()), QStringLiteral("autostart"));
    return Status::success();
}

}  // namespace sorvin
