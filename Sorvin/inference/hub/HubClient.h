#pragma once

#include "platform/DownloadProgress.h"
#include "platform/Result.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

class QFile;
class QNetworkAccessManager;

namespace sorvin::inference::hub {

// One file of a repository as the hub lists it.
struct RepoFile {
    QString path;    // relative, with '/' separators
    qint64 size = -1;
    QString sha256;     // of the content, for files the hub keeps in large-file storage
    QString gitBlobId;  // the git blob id (SHA-1) of the content, for the others
};

// The largest file a listing may name; a bigger size is a hostile or broken listing.
inline constexpr qint64 kMaxHubFileBytes = qint64(64) << 30;

// The biggest listing read, and the most entries it may name. The model repositories the program
// uses list a handful of files (a large one a few thousand, well under a megabyte with their
// checksums); anything far beyond is a hostile or broken server, and reading it would cost memory
// and time without bound.
inline constexpr qint64 kMaxListingBytes = qint64(4) << 20;
inline constexpr int kMaxListingEntries = 10000;

struct ListingLimits {
    qint64 maxBytes = kMaxListingBytes;
    int maxEntries = kMaxListingEntries;
};

// A transfer that moves less than this many bytes per second over a whole window is given up. A
// model of gigabytes at that rate would take days, so the user is better told; the window is long
// enough that a passing stall of a sound connection (a Wi-Fi hand-over, a busy server) never trips
// it, and the slowest connections in use still move far more.
inline constexpr qint64 kMinimumBytesPerSecond = 8 * 1024;
inline constexpr std::chrono::milliseconds kSlowTransferWindow{30000};

// What the client allows a server, and how it asks the file system for room.
struct HubOptions {
    ListingLimits listing;
    qint64 minimumBytesPerSecond = kMinimumBytesPerSecond;
    std::chrono::milliseconds slowTransferWindow = kSlowTransferWindow;
    // The bytes free for files in a folder, nothing when unknown; empty: the file system's figure.
    std::function<std::optional<qint64>(const QString &folder)> freeBytes;
    // Flushes a finished file to the disk (run off the event loop's thread); empty: fsync. A
    // failure leaves its reason in errno.
    std::function<bool(int fd)> syncToDisk;
    // Writes all of `data` at the descriptor's offset: 0, or the errno of the failure; empty: write.
    std::function<int(int fd, QByteArrayView data)> writeToDisk;
};

// fnmatch-style glob as the hub clients use it: '*' and '?' match any character including '/',
// '[...]' a character class.
bool globMatch(const QString &pattern, const QString &path);

// The model-hub client: lists a repository's files at a revision and brings them into
// <downloadBase>/models/<owner>/<name>/. The server is not trusted: the listing is bounded and
// read off the event loop's thread; every file fetched must be listed with a size and a checksum
// (SHA-256, or the git blob id of a small file); the room the files need is checked before the
// first byte; a file streams to a temporary name next to its target, hashed as it arrives, stops
// at the listed size, and is renamed only after its size and checksum check out and, for JSON and
// safetensors files, it parses. Nothing below the download base is reached through a symbolic
// link. A transfer cut short leaves its temporary file to be resumed by the next snapshot.
// Files already present with the listed size are kept. Lives on the thread of its event loop.
class HubClient {
public:
    static QUrl defaultEndpoint() { return QUrl(QStringLiteral("https://huggingface.co")); }

    // nam: the network access manager to use (nullptr: one of the client's own).
    explicit HubClient(QString downloadBase, QUrl endpoint = defaultEndpoint(), QNetworkAccessManager *nam = nullptr,
                       HubOptions options = {});
    ~HubClient();
    HubClient(const HubClient &) = delete;
    HubClient &operator=(const HubClient &) = delete;

    const QUrl &endpoint() const { return m_endpoint; }
    const QString &downloadBase() const { return m_base; }

    // <downloadBase>/models/<owner>/<name>; empty for an invalid repository id.
    QString localLocation(const QString &repoId) const;

    // GET {endpoint}/api/models/{repo}/revision/{revision}?blobs=true, filtered by the globs (none:
    // every file). A matching file listed without a valid size or checksum fails the listing.
    QCoro::Task<Result<std::vector<RepoFile>>> listFiles(QString repoId, QString revision = QStringLiteral("main"),
                                                         QStringList globs = {}, std::stop_token stop = {});

    // Lists, then fetches every matching file not yet complete from
    // {endpoint}/{repo}/resolve/{revision}/{path}; a temporary file left by an earlier try is
    // resumed with a range request, and one of a file no longer wanted is removed.
    // progress (the fraction of the bytes listed for the files fetched, and those bytes) is called
    // on this thread. Cancelling through `stop`
    // ends the transfer, removes the temporary file and yields an error; complete files stay.
    // Yields the local folder.
    QCoro::Task<Result<QString>> snapshot(QString repoId, QString revision, QStringList globs,
                                          DownloadProgressHandler progress = {}, std::stop_token stop = {});

private:
    struct Pending;
    QCoro::Task<Status> fetch(QString repoId, QString revision, const Pending &pending,
                              std::function<void(qint64)> received, std::stop_token stop);

    QString m_base;
    QUrl m_endpoint;
    HubOptions m_options;
    QNetworkAccessManager *m_nam;
    bool m_ownsNam;
};

// Whether the open file holds what the listed name says: JSON that parses, a safetensors file
// whose header parses and fits the file. Other kinds of file are not looked into.
bool hasReadableContent(QFile &file, const QString &listedName);

// The files of a listing's body ({"siblings": [{"rfilename", "size", "blobId", "lfs": {"sha256",
// "size"}}]}) matching the globs (none: every file); an error for a body beyond the limits or one
// it cannot read, an unsafe path, or a wanted file without a valid size and checksum.
Result<std::vector<RepoFile>> parseFileListing(const QByteArray &body, const QStringList &globs = {},
                                               ListingLimits limits = {});

// How long a download's temporary file may go unwritten before it is taken for given up.
inline constexpr std::chrono::hours kAbandonedDownloadAge{24 * 7};

// Removes the temporary files of downloads under <downloadBase>/models that nothing has written
// for longer than kAbandonedDownloadAge: called at program start, so a download given up on
// costs its disk space for a week at most, and one broken off is resumed however often the
// program starts in between.
void removeAbandonedDownloads(const QString &downloadBase,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The bytes free for files in the file system holding `folder`.
std::optional<qint64> fileSystemFreeBytes(const QString &folder);

// A listed path that is safe to create under the repository folder: relative, no "." or ".."
// segments, no empty segments, no backslashes or NULs, no leading ':'.
bool isSafeRelativePath(const QString &path);
// "owner/name" of letters, digits, '-', '_' and '.' (not "." or "..").
bool isValidRepoId(const QString &repoId);

}  // namespace sorvin::inference::hub
