/*
 * Reaches and edits a model's folder through open descriptors, one path component at a time, so a
 * name is resolved against a folder already held open rather than from the root again. Opening a
 * folder steps down the segments through openChild, and walk does the same from an already open
 * folder. The static calls then take the descriptor such a step yields, plus one bare name. Path
 * strings below the base serve the error texts; the system calls there see a descriptor and a
 * name.
 */
#include "inference/hub/ModelFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvin::inference::hub {

namespace {

Error folderError(const QString &what)
{
    return Error::make(what, QStringLiteral("hub"));
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray nameBytes(const QString &name)
{
    return QFile::encodeName(name);
}

// The folder `name` inside `parent`, created first when `create`.
Result<FileHandle> openChild(int parent, const QString &name, const QString &shownPath, bool create)
{
    const QByteArray n = nameBytes(name);
    // EEXIST passes here because a folder left by an earlier run is fine; whether a folder really
    // stands there is settled by the open below.
    if (create && ::mkdirat(parent, n.constData(), 0755) != 0 && errno != EEXIST)
        return folderError(QStringLiteral("Could not create the folder %1: %2").arg(shownPath, systemText(errno)));
    const int fd = ::openat(parent, n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return FileHandle(fd);
    // Kept at once, since the entry lookup below makes a system call of its own that may overwrite
    // errno.
    const int error = errno;
    // A missing folder is an answer rather than an error when nothing was to be created: the
    // result succeeds but holds an invalid handle, so callers must check both.
    if (!create && error == ENOENT)
        return FileHandle();
    // Asked before ENOTDIR, because opening a link with O_DIRECTORY and O_NOFOLLOW can fail with
    // that same code, and the user would then read the wrong advice.
    if (ModelFolder::entry(parent, name).kind == FolderEntry::Kind::link)
        return folderError(linkRefusal(shownPath));
    if (error == ENOTDIR)
        return folderError(QStringLiteral("%1 is in the way of a model folder: it is not a folder.").arg(shownPath));
    return folderError(QStringLiteral("Could not open the folder %1: %2").arg(shownPath, systemText(error)));
}

void collect(int dir, const QString &prefix, const QString &suffix, QStringList &out, int depth)
{
    // The listing's paths are short; a deeper tree is none of the client's making.
    if (depth > 32)
        return;
    // closedir closes the descriptor its stream was given, so the stream gets a duplicate and the
    // caller's stays open for the lookups and the descent.
    const int copy = ::dup(dir);
    if (copy < 0)
        return;
    DIR *d = ::fdopendir(copy);
    if (!d) {
        ::close(copy);
        return;
    }
    // Subfolders are set aside and visited after the stream is closed, so a deep tree does not
    // hold an open stream per level.
    QStringList folders;
    while (const dirent *e = ::readdir(d)) {
        const QString name = QFile::decodeName(e->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        const FolderEntry entry = ModelFolder::entry(dir, name);
        if (entry.kind == FolderEntry::Kind::file && name.endsWith(suffix))
            out << prefix + name;
        else if (entry.kind == FolderEntry::Kind::folder)
            folders << name;
    }
    ::closedir(d);
    for (const QString &name : folders) {
        // Opened with no-follow although the entry was just seen to be a folder: it may have been
        // replaced by a link since. A folder that cannot be opened is passed over and the listing
        // goes on.
        const int child = ::openat(dir, nameBytes(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0)
            continue;
        FileHandle held(child);
        collect(child, prefix + name + QLatin1Char('/'), suffix, out, depth + 1);
    }
}

}  // namespace

FileHandle::~FileHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FileHandle &FileHandle::operator=(FileHandle &&other) noexcept
{
    // Without this test a self-assignment would close the descriptor and then keep its number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        // The source is left at -1, so its destructor does not close the descriptor a second time.
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

QString notAFileRefusal(const QString &path)
{
    return QStringLiteral("%1 is not a regular file (a FIFO, socket, device or folder stands there); remove it and "
                          "try again.")
        .arg(path);
}

QString linkRefusal(const QString &path)
{
    return QStringLiteral("%1 is a symbolic link; the model folder must hold the files themselves. Remove the link "
                          "and try again.")
        .arg(path);
}

Result<ModelFolder> ModelFolder::open(const QString &base, const QStringList &segments)
{
    if (!QDir().mkpath(base))
        return folderError(QStringLiteral("Could not create the folder %1.").arg(base));
    const int fd = ::open(nameBytes(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return folderError(QStringLiteral("Could not open the folder %1: %2").arg(base, systemText(errno)));
    FileHandle dir(fd);
    // Grown alongside the descent for messages and path(); the opens themselves go by descriptor.
    QString path = QDir(base).absolutePath();
    for (const QString &segment : segments) {
        path += QLatin1Char('/') + segment;
        auto child = openChild(dir.get(), segment, path, true);
        if (!child)
            return child.error();
        // The assignment closes the parent, which is no longer needed once the child is open.
        dir = std::move(child).value();
    }
    return ModelFolder(std::move(dir), path);
}

Result<FileHandle> ModelFolder::walk(const QStringList &segments, bool create) const
{
    // A duplicate, because the loop closes each folder it leaves and m_dir must survive that. With
    // no segments the duplicate itself is the result.
    FileHandle dir(::dup(m_dir.get()));
    if (!dir.valid())
        return folderError(QStringLiteral("Could not open the folder %1: %2").arg(m_path, systemText(errno)));
    QString shown = m_path;
    for (const QString &segment : segments) {
        shown += QLatin1Char('/') + segment;
        auto child = openChild(dir.get(), segment, shown, create);
        // Passes on either an error or the invalid handle that stands for a missing folder; going
        // further would open names against descriptor -1.
        if (!child || !child.value().valid())
            return child;
        dir = std::move(child).value();
    }
    return dir;
}

Result<FileHandle> ModelFolder::parentOf(const QString &relativePath) const
{
    QStringList segments = relativePath.split(QLatin1Char('/'));
    // The last segment is the file's own name: "a/b/c.bin" walks a and b, while "c.bin" leaves
    // nothing to walk and yields the model folder itself.
    segments.removeLast();
    return walk(segments, true);
}

Result<FileHandle> ModelFolder::folderAt(const QString &relativePath) const
{
    // Empty parts are dropped, so "a//b/" means a/b and an empty path means the model folder
    // itself.
    return walk(relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts), false);
}

FolderEntry ModelFolder::entry(int dir, const QString &name)
{
    struct stat st {};
    // Every failure of the lookup, not just an absent name, comes back as the default entry of
    // kind missing.
    if (::fstatat(dir, nameBytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    FolderEntry e;
    e.size = qint64(st.st_size);
    e.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (S_ISLNK(st.st_mode))
        e.kind = FolderEntry::Kind::link;
    else if (S_ISREG(st.st_mode))
        e.kind = FolderEntry::Kind::file;
    else if (S_ISDIR(st.st_mode))
        e.kind = FolderEntry::Kind::folder;
    else
        e.kind = FolderEntry::Kind::other;
    return e;
}

namespace {

// Opens without waiting (a FIFO would wait for its other end for good) and keeps only a regular
// file: writes into a FIFO, a socket or a device would block or go elsewhere.
Result<FileHandle> openRegular(int dir, const QString &name, int flags, const QString &verb)
{
    // Truncating waits until the file is known to be a regular one.
    const int fd = ::openat(dir, nameBytes(name).constData(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                            0644);
    if (fd < 0) {
        const int error = errno;
        // With O_NOFOLLOW, ELOOP is how the open reports a link at the name.
        if (error == ELOOP)
            return folderError(linkRefusal(name));
        return folderError(QStringLiteral("Could not %1 %2: %3").arg(verb, name, systemText(error)));
    }
    FileHandle handle(fd);
    // The check is on the open descriptor, not the name, so what is judged is the very file that
    // will be read or written, even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return folderError(notAFileRefusal(name));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0)
        return folderError(QStringLiteral("Could not %1 %2: %3").arg(verb, name, systemText(errno)));
    return handle;
}

}  // namespace

Result<FileHandle> ModelFolder::openForWriting(int dir, const QString &name, bool truncate)
{
    // Without truncate the present content stays, and the handle starts at offset 0.
    return openRegular(dir, name, O_RDWR | O_CREAT | (truncate ? O_TRUNC : 0), QStringLiteral("write"));
}

Result<FileHandle> ModelFolder::openForReading(int dir, const QString &name)
{
    return openRegular(dir, name, O_RDONLY, QStringLiteral("read"));
}

Status ModelFolder::rename(int dir, const QString &from, const QString &to)
{
    // Both names are in the same folder, so the rename stays within one directory and readers of
    // the target name find either the old file or the new one.
    if (::renameat(dir, nameBytes(from).constData(), dir, nameBytes(to).constData()) != 0)
        return folderError(QStringLiteral("Could not move %1 into place: %2").arg(to, systemText(errno)));
    return Status::success();
}

void ModelFolder::remove(int dir, const QString &name)
{
    ::unlinkat(dir, nameBytes(name).constData(), 0);
}

QStringList ModelFolder::filesEndingWith(const QString &suffix) const
{
    QStringList out;
    // The empty prefix makes the paths relative to this folder, as "sub/name" for a file one level
    // down.
    collect(m_dir.get(), QString(), suffix, out, 0);
    return out;
}

}  // namespace sorvin::inference::hub
