#pragma once

#include "platform/Result.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace sorvin::inference::hub {

// An open file or folder descriptor, closed with its owner.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle();
    FileHandle(FileHandle &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileHandle &operator=(FileHandle &&other) noexcept;
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// What stands at a name inside a folder, the link itself rather than what it points to.
struct FolderEntry {
    enum class Kind { missing, file, folder, link, other };
    Kind kind = Kind::missing;
    qint64 size = 0;
    std::int64_t modifiedNs = 0;  // since the epoch
};

// A repository's folder under a download base, reached and worked in without following a
// symbolic link anywhere below the base: every name is opened relative to its parent's open
// descriptor with no-follow semantics, so a link planted in the folder (or swapped in while the
// client works) is refused instead of leading its writes elsewhere. The base itself may be a
// link: it is the user's data folder, wherever they keep it.
class ModelFolder {
public:
    // <base>/<segments...>, each created as needed.
    static Result<ModelFolder> open(const QString &base, const QStringList &segments);

    const QString &path() const { return m_path; }
    int descriptor() const { return m_dir.get(); }

    // The open folder that holds `relativePath` ('/'-separated), its folders created as needed.
    Result<FileHandle> parentOf(const QString &relativePath) const;
    // The open folder at a relative path; an invalid handle when some folder of it is missing.
    Result<FileHandle> folderAt(const QString &relativePath) const;

    static FolderEntry entry(int dir, const QString &name);
    // For writing (and reading back), created when missing; a link or anything but a regular
    // file at the name is refused, without waiting on it.
    static Result<FileHandle> openForWriting(int dir, const QString &name, bool truncate);
    static Result<FileHandle> openForReading(int dir, const QString &name);
    // Replaces `to` (a file, never a link's target) with `from`.
    static Status rename(int dir, const QString &from, const QString &to);
    static void remove(int dir, const QString &name);

    // Every regular file below the folder whose name ends in `suffix`, relative paths; links and
    // what they point to are not looked into.
    QStringList filesEndingWith(const QString &suffix) const;

private:
    Result<FileHandle> walk(const QStringList &segments, bool create) const;
    ModelFolder(FileHandle dir, QString path) : m_dir(std::move(dir)), m_path(std::move(path)) {}

    FileHandle m_dir;
    QString m_path;
};

// The text for a link found where the client expected a file or folder.
QString linkRefusal(const QString &path);
// The text for a FIFO, socket, device or folder found where the client expected a file.
QString notAFileRefusal(const QString &path);

}  // namespace sorvin::inference::hub
