/*
 * Reads, replaces and removes one small file, reaching it by name from an open descriptor of its
 * folder rather than by its full path. Every operation first goes through openFolder, so once the
 * folder is open, a rename or swap of it elsewhere cannot redirect the calls that follow. Only a
 * write creates the folder; reading or removing takes its absence as an ordinary outcome.
 * Descriptors live in an owner that closes them on each way out, and system failures become errors
 * carrying the path and the errno text.
 */
#include "platform/linux/system/StateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace sorvin {

namespace {

// An open descriptor, closed with its owner.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    // Leaves -1 behind, so one descriptor never has two owners that both close it.
    Descriptor(Descriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    // Swaps instead of closing: the old descriptor goes to the right-hand side and is closed when
    // that is destroyed. For a temporary this is the end of the statement.
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

enum class Kind { missing, file, link, other };

// What stands at `name`, the link itself rather than what it points to.
Kind kindAt(int dir, const QByteArray &name)
{
    struct stat st {};
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Kind::missing;
    return S_ISLNK(st.st_mode) ? Kind::link : S_ISREG(st.st_mode) ? Kind::file : Kind::other;
}

Error stateError(const QString &what) { return Error::make(what, QStringLiteral("state")); }

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Expects a kind other than missing or file; whatever is not a link gets the second text.
QString notAFile(const QString &path, Kind kind)
{
    return kind == Kind::link
               ? QStringLiteral("%1 is a symbolic link, not Sorvin's own file; remove it.").arg(path)
               : QStringLiteral("%1 is not a regular file (a FIFO, socket, device or folder stands there); remove it.").arg(path);
}

// The folder that holds `path`, created (private) when `create`; an invalid handle when it is
// missing and not to be created.
Result<Descriptor> openFolder(const QString &path, bool create)
{
    // For "/a/state/sorvin/x" the base is "/a/state" and the leaf "sorvin". They are opened apart
    // because links are allowed in the base but not at the leaf.
    const QFileInfo folder(QFileInfo(path).absolutePath());
    const QString base = folder.absolutePath();
    const QByteArray leaf = QFile::encodeName(folder.fileName());
    if (create && !QDir().mkpath(base))
        return stateError(QStringLiteral("Could not create the folder %1.").arg(base));
    Descriptor parent(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid())
        return errno == ENOENT && !create ? Result<Descriptor>(Descriptor())
                                          : stateError(QStringLiteral("Could not open the folder %1: %2").arg(base, systemText(errno)));
    // EEXIST is let through, as the name may be the folder from an earlier write; if it is
    // something else, the open below refuses it. The mode here applies to a new folder only, hence
    // the fchmod at the end for one already there.
    if (create && ::mkdirat(parent.get(), leaf.constData(), 0700) != 0 && errno != EEXIST)
        return stateError(QStringLiteral("Could not create the folder %1: %2").arg(folder.filePath(), systemText(errno)));
    Descriptor dir(::openat(parent.get(), leaf.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        // Kept at once, since later calls may overwrite errno.
        const int error = errno;
        if (error == ENOENT && !create)
            return Descriptor();
        // A link can fail with either code, as both O_NOFOLLOW and O_DIRECTORY rule it out.
        if (error == ELOOP || error == ENOTDIR)
            return stateError(QStringLiteral("%1 is not Sorvin's folder (a link or a file stands there); remove it.").arg(folder.filePath()));
        return stateError(QStringLiteral("Could not open the folder %1: %2").arg(folder.filePath(), systemText(error)));
    }
    // What it holds is the user's alone.
    if (create)
        ::fchmod(dir.get(), 0700);
    return dir;
}

// One write may take only part: of 10 bytes the first call may accept 6, and the next then starts
// at offset 6 with 4 left. Empty input succeeds without a call.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or a write that makes no progress would loop forever.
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

// An absent folder or file gives an empty optional, while an existing empty file gives an empty
// array, so callers can tell the two apart.
Result<std::optional<QByteArray>> StateFile::read(qint64 limit) const
{
    auto dir = openFolder(m_path, false);
    if (!dir)
        return dir.error();
    if (!dir.value().valid())
        return std::optional<QByteArray>();
    const QByteArray name = QFile::encodeName(QFileInfo(m_path).fileName());
    // Without following or waiting: a FIFO put there would otherwise hold the open for good.
    Descriptor file(::openat(dir.value().get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    // A link already fails the open, but a FIFO can open without waiting, so the type is checked
    // on the descriptor itself. What stands at the name is then looked up only to choose between
    // absence and the right error.
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const Kind kind = kindAt(dir.value().get(), name);
        if (kind == Kind::missing)
            return std::optional<QByteArray>();
        return stateError(kind == Kind::file ? QStringLiteral("Could not read %1: %2").arg(m_path, systemText(errno)) : notAFile(m_path, kind));
    }
    // The whole limit is allocated up front, so it bounds memory as well as the result; a negative
    // one acts as 0.
    QByteArray bytes(qsizetype(std::max<qint64>(limit, 0)), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return stateError(QStringLiteral("Could not read %1: %2").arg(m_path, systemText(errno)));
        if (n == 0)
            break;
        done += n;
    }
    // With a limit of 100 and a file of 30 bytes, the loop ends at end of file and the unfilled 70
    // are cut off here. A longer file stops at the limit with no sign that more followed.
    bytes.truncate(done);
    return std::optional<QByteArray>(bytes);
}

// The bytes go to a second file, are synced, and only then take the name by a rename, so a reader
// finds the old contents or the new, never a part. A failure before the rename leaves the old file
// as it was.
Status StateFile::replace(const QByteArray &bytes) const
{
    auto dir = openFolder(m_path, true);
    if (!dir)
        return dir.error();
    const int folder = dir.value().get();
    const QByteArray name = QFile::encodeName(QFileInfo(m_path).fileName());
    // In the same folder, because a rename cannot cross file systems.
    const QByteArray temporary = name + ".new";
    // A new file of its own, private from the start: whatever stood at the temporary name (a
    // leftover, a link, a FIFO) is gone first, and the exclusive create opens nothing else.
    ::unlinkat(folder, temporary.constData(), 0);
    Descriptor file(::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Stops at the first step that fails, so errno below belongs to that step. Syncing before the
    // rename keeps the name from pointing at data not yet on disk.
    const bool written = file.valid() && writeAll(file.get(), bytes) && ::fsync(file.get()) == 0;
    const int error = errno;
    // Closes the file now, before the rename; the close may change errno, which is why it was
    // saved first.
    file = Descriptor();
    // Takes the place of whatever stands at the name, a link included, never its target.
    if (!written || ::renameat(folder, temporary.constData(), folder, name.constData()) != 0) {
        // When the writing went well it was the rename that failed, and errno is still its own; it
        // is taken before the cleanup can change it.
        const int failure = written ? errno : error;
        ::unlinkat(folder, temporary.constData(), 0);
        return stateError(QStringLiteral("Could not write %1: %2").arg(m_path, systemText(failure)));
    }
    return Status::success();
}

// Nothing to remove counts as success, whether the file or its whole folder is absent. A folder
// standing at the name is not removed by this unlinkat and comes back as an error.
Status StateFile::remove() const
{
    auto dir = openFolder(m_path, false);
    if (!dir)
        return dir.error();
    if (!dir.value().valid())
        return Status::success();
    const QByteArray name = QFile::encodeName(QFileInfo(m_path).fileName());
    if (::unlinkat(dir.value().get(), name.constData(), 0) != 0 && errno != ENOENT)
        return stateError(QStringLiteral("Could not remove %1: %2").arg(m_path, systemText(errno)));
    return Status::success();
}

}  // namespace sorvin
