#include "platform/linux/StateFile.h"

#include "inference/hub/ModelFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvin {

using inference::hub::FileHandle;
using inference::hub::FolderEntry;
using inference::hub::ModelFolder;

namespace {

Error stateError(const QString &what) { return Error::make(what, QStringLiteral("state")); }

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString notAFile(const QString &path, FolderEntry::Kind kind)
{
    return kind == FolderEntry::Kind::link
               ? QStringLiteral("%1 is a symbolic link, not Sorvin's own file; remove it.").arg(path)
               : QStringLiteral("%1 is not a regular file (a FIFO, socket, device or folder stands there); remove it.").arg(path);
}

// The folder that holds `path`, created (private) when `create`; an invalid handle when it is
// missing and not to be created.
Result<FileHandle> openFolder(const QString &path, bool create)
{
    const QFileInfo folder(QFileInfo(path).absolutePath());
    const QString base = folder.absolutePath();
    const QByteArray leaf = QFile::encodeName(folder.fileName());
    if (create && !QDir().mkpath(base))
        return stateError(QStringLiteral("Could not create the folder %1.").arg(base));
    FileHandle parent(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid())
        return errno == ENOENT && !create ? Result<FileHandle>(FileHandle())
                                          : stateError(QStringLiteral("Could not open the folder %1: %2").arg(base, systemText(errno)));
    if (create && ::mkdirat(parent.get(), leaf.constData(), 0700) != 0 && errno != EEXIST)
        return stateError(QStringLiteral("Could not create the folder %1: %2").arg(folder.filePath(), systemText(errno)));
    FileHandle dir(::openat(parent.get(), leaf.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        const int error = errno;
        if (error == ENOENT && !create)
            return FileHandle();
        if (error == ELOOP || error == ENOTDIR)
            return stateError(QStringLiteral("%1 is not Sorvin's folder (a link or a file stands there); remove it.").arg(folder.filePath()));
        return stateError(QStringLiteral("Could not open the folder %1: %2").arg(folder.filePath(), systemText(error)));
    }
    // What it holds is the user's alone.
    if (create)
        ::fchmod(dir.get(), 0700);
    return dir;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

}  // namespace

QString StateFile::standardFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/sorvin");
}

Result<std::optional<QByteArray>> StateFile::read(qint64 limit) const
{
    auto dir = openFolder(m_path, false);
    if (!dir)
        return dir.error();
    if (!dir.value().valid())
        return std::optional<QByteArray>();
    const QString name = QFileInfo(m_path).fileName();
    const FolderEntry entry = ModelFolder::entry(dir.value().get(), name);
    if (entry.kind == FolderEntry::Kind::missing)
        return std::optional<QByteArray>();
    if (entry.kind != FolderEntry::Kind::file)
        return stateError(notAFile(m_path, entry.kind));
    // Opened without following or waiting, in case something else was put there since the look.
    auto file = ModelFolder::openForReading(dir.value().get(), name);
    if (!file)
        return stateError(notAFile(m_path, ModelFolder::entry(dir.value().get(), name).kind));
    QByteArray bytes(qsizetype(std::max<qint64>(limit, 0)), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.value().get(), bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return stateError(QStringLiteral("Could not read %1: %2").arg(m_path, systemText(errno)));
        if (n == 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    return std::optional<QByteArray>(bytes);
}

Status StateFile::replace(const QByteArray &bytes) const
{
    auto dir = openFolder(m_path, true);
    if (!dir)
        return dir.error();
    const int folder = dir.value().get();
    const QString name = QFileInfo(m_path).fileName();
    const QString temporary = name + QStringLiteral(".new");
    ModelFolder::remove(folder, temporary);
    auto file = ModelFolder::openForWriting(folder, temporary, true);
    if (!file)
        return stateError(QStringLiteral("Could not write %1: %2").arg(m_path, file.error().description));
    // Private before a byte is in it.
    const bool written = ::fchmod(file.value().get(), 0600) == 0 && writeAll(file.value().get(), bytes) && ::fsync(file.value().get()) == 0;
    const int error = errno;
    file = FileHandle();
    if (!written) {
        ModelFolder::remove(folder, temporary);
        return stateError(QStringLiteral("Could not write %1: %2").arg(m_path, systemText(error)));
    }
    // Takes the place of whatever stands at the name, a link included, never its target.
    if (const Status moved = ModelFolder::rename(folder, temporary, name); !moved) {
        ModelFolder::remove(folder, temporary);
        return stateError(QStringLiteral("Could not write %1: %2").arg(m_path, moved.error().description));
    }
    return Status::success();
}

Status StateFile::remove() const
{
    auto dir = openFolder(m_path, false);
    if (!dir)
        return dir.error();
    if (!dir.value().valid())
        return Status::success();
    const QString name = QFileInfo(m_path).fileName();
    if (::unlinkat(dir.value().get(), QFile::encodeName(name).constData(), 0) != 0 && errno != ENOENT)
        return stateError(QStringLiteral("Could not remove %1: %2").arg(m_path, systemText(errno)));
    return Status::success();
}

}  // namespace sorvin
