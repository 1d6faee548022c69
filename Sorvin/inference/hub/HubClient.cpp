#include "inference/hub/HubClient.h"

#include "inference/hub/HubFailure.h"
#include "inference/hub/ModelFolder.h"
#include "platform/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace sorvin::inference::hub {

namespace {

Error hubError(const QString &what, int code = 0)
{
    return Error::make(what, QStringLiteral("hub"), code);
}

const Logger &hubLog()
{
    static const Logger log("hub");
    return log;
}

// The failure in the user's words; what it was in the server's terms goes to the log.
Error failed(const HubFailure &failure, const QString &technical)
{
    hubLog().error("%s", qUtf8Printable(technical));
    return toError(failure);
}

const Error kCancelled = toError(HubFailure::of(HubFailure::Kind::cancelled));

// A transfer that moves no byte for this long is given up (a stalled connection never ends
// on its own).
constexpr int kStallMs = 60000;

// What a reply may hold in memory before the network stops reading from the socket: the rest
// waits in the connection until the file has taken it, so a transfer costs this much however
// big the file.
constexpr qint64 kReplyBufferBytes = qint64(1) << 20;

// A JSON file is read whole to see that it parses; the biggest a model ships (its tokenizer) is a
// few tens of megabytes.
constexpr qint64 kMaxJsonBytes = qint64(256) << 20;

// The stamp that earlier versions kept in <base>/models to count starts.
const QString kStartStamp = QStringLiteral(".last-start");
const QString kPartialSuffix = QStringLiteral(".incomplete");

// Runs `work` on a pool thread; the future carries its value back.
template <class F>
auto onWorker(F work) -> QFuture<decltype(work())>
{
    using T = decltype(work());
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

// Gives up on a reply that moves fewer bytes than the floor asks over a whole window.
class RateFloor {
public:
    RateFloor(QNetworkReply *reply, const HubOptions &options)
        : m_needed(options.minimumBytesPerSecond * qint64(options.slowTransferWindow.count()) / 1000)
    {
        QObject::connect(reply, &QNetworkReply::downloadProgress, &m_timer, [this](qint64 received, qint64) {
            if (received < m_last)  // a redirect's response counts from nothing again
                m_last = 0;
            m_moved += std::max<qint64>(0, received - m_last);
            m_last = received;
        });
        QObject::connect(&m_timer, &QTimer::timeout, reply, [this, reply] {
            if (m_moved < m_needed) {
                m_tripped = true;
                reply->abort();
            }
            m_moved = 0;
        });
        m_timer.start(options.slowTransferWindow);
    }
    bool tripped() const { return m_tripped; }

private:
    QTimer m_timer;
    qint64 m_needed;
    qint64 m_moved = 0;
    qint64 m_last = 0;
    bool m_tripped = false;
};

Error slowTransfer(const QString &what, const HubOptions &options)
{
    HubFailure f = HubFailure::of(HubFailure::Kind::tooSlow);
    f.floorKBps = double(options.minimumBytesPerSecond) / 1000.0;
    f.windowSeconds = double(options.slowTransferWindow.count()) / 1000.0;
    return failed(f, what + QStringLiteral(": below the rate floor"));
}

QString sizeText(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// Writes all of `data` at the descriptor's offset: 0, or the errno of the failure.
int writeAll(int fd, QByteArrayView data)
{
    const char *p = data.data();
    qint64 size = data.size();
    while (size > 0) {
        const ssize_t n = ::write(fd, p, std::size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        p += n;
        size -= n;
    }
    return 0;
}

bool isDiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

QString encodeSegments(const QString &path)
{
    QStringList parts = path.split(QLatin1Char('/'));
    for (auto &p : parts)
        p = QString::fromLatin1(QUrl::toPercentEncoding(p));
    return parts.join(QLatin1Char('/'));
}

QUrl join(const QUrl &endpoint, const QString &encodedPath, const QString &query = {})
{
    QString base = endpoint.toString(QUrl::StripTrailingSlash);
    QUrl url(base + QLatin1Char('/') + encodedPath, QUrl::StrictMode);
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

// Aborts the reply from its own thread when the stop token fires.
struct AbortOnStop {
    AbortOnStop(std::stop_token token, QNetworkReply *reply)
        : guard(reply), callback(token, [p = guard] {
              if (p)
                  QMetaObject::invokeMethod(p.data(), "abort", Qt::QueuedConnection);
          })
    {
    }
    QPointer<QNetworkReply> guard;
    std::stop_callback<std::function<void()>> callback;
};

using ReplyPtr = std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)>;

// A GET that follows redirects to hosts no less safe, gives up when it stalls, holds a bounded
// buffer, and is deleted later by its owner. The bytes are asked for as stored, so that sizes,
// checksums and ranges count the file itself. `from`: the first byte wanted.
ReplyPtr get(QNetworkAccessManager &nam, const QUrl &url, qint64 from = 0)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kStallMs);
    request.setRawHeader("Accept-Encoding", "identity");
    if (from > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(from) + '-');
    ReplyPtr reply(nam.get(request), [](QNetworkReply *r) { r->deleteLater(); });
    reply->setReadBufferSize(kReplyBufferBytes);
    return reply;
}

int httpStatus(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// The first byte a 206 reply carries ("bytes 100-199/200"), or -1.
qint64 rangeStart(QNetworkReply *reply)
{
    const QByteArray range = reply->rawHeader("Content-Range").trimmed();
    if (!range.startsWith("bytes "))
        return -1;
    bool ok = false;
    const qint64 start = range.mid(6, range.indexOf('-') - 6).toLongLong(&ok);
    return ok ? start : -1;
}

Error replyFailure(QNetworkReply *reply, const QString &what)
{
    const int status = httpStatus(reply);
    return failed(transferFailure(status, int(reply->error()), reply->errorString(), kStallMs / 1000),
                  QStringLiteral("%1: HTTP %2, %3").arg(what).arg(status).arg(reply->errorString()));
}

bool isHex(const QString &s, qsizetype length)
{
    if (s.size() != length)
        return false;
    return std::all_of(s.begin(), s.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

// A size as the listing gives it: a whole JSON number within bounds, else nothing.
std::optional<qint64> listedSize(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!(d >= 0.0) || d > double(kMaxHubFileBytes) || d != std::floor(d))
        return std::nullopt;
    return qint64(d);
}

// The listing entry of one file, or nothing when it lacks a valid size or checksum.
std::optional<RepoFile> listedFile(const QJsonObject &o, const QString &path)
{
    RepoFile f;
    f.path = path;
    const QJsonValue lfs = o.value(QStringLiteral("lfs"));
    if (lfs.isObject()) {
        const auto size = listedSize(lfs.toObject().value(QStringLiteral("size")));
        f.sha256 = lfs.toObject().value(QStringLiteral("sha256")).toString().toLower();
        if (!size || !isHex(f.sha256, 64))
            return std::nullopt;
        f.size = *size;
        return f;
    }
    const auto size = listedSize(o.value(QStringLiteral("size")));
    f.gitBlobId = o.value(QStringLiteral("blobId")).toString().toLower();
    if (!size || !isHex(f.gitBlobId, 40))
        return std::nullopt;
    f.size = *size;
    return f;
}

// Checks a file's content while it arrives, against the checksum its listing gives.
class ContentChecksum {
public:
    explicit ContentChecksum(const RepoFile &file)
        : m_expected(file.sha256.isEmpty() ? file.gitBlobId : file.sha256),
          m_hash(file.sha256.isEmpty() ? QCryptographicHash::Sha1 : QCryptographicHash::Sha256)
    {
        // A git blob id hashes the object header before the content.
        if (file.sha256.isEmpty())
            m_hash.addData("blob " + QByteArray::number(file.size) + '\0');
    }
    void add(QByteArrayView chunk) { m_hash.addData(chunk); }
    bool matches() const { return QString::fromLatin1(m_hash.result().toHex()) == m_expected; }

private:
    QString m_expected;
    QCryptographicHash m_hash;
};

}  // namespace

bool hasReadableContent(QFile &f, const QString &listedName)
{
    if (listedName.endsWith(QLatin1String(".json"))) {
        if (f.size() > kMaxJsonBytes)
            return false;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
        return error.error == QJsonParseError::NoError && (doc.isObject() || doc.isArray());
    }
    if (listedName.endsWith(QLatin1String(".safetensors"))) {
        const QByteArray lengthBytes = f.read(8);
        if (lengthBytes.size() != 8)
            return false;
        quint64 length = 0;
        for (int i = 7; i >= 0; --i)
            length = (length << 8) | quint8(lengthBytes[i]);
        if (length == 0 || length > quint64(f.size() - 8) || length > (quint64(100) << 20))
            return false;
        QJsonParseError error{};
        const QJsonDocument header = QJsonDocument::fromJson(f.read(qint64(length)), &error);
        return error.error == QJsonParseError::NoError && header.isObject();
    }
    return true;
}

bool globMatch(const QString &pattern, const QString &path)
{
    QString re;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('*')) {
            re += QStringLiteral(".*");
        } else if (c == QLatin1Char('?')) {
            re += QLatin1Char('.');
        } else if (c == QLatin1Char('[')) {
            const qsizetype close = pattern.indexOf(QLatin1Char(']'), i + 2);
            if (close < 0) {
                re += QStringLiteral("\\[");
                continue;
            }
            QString cls = pattern.mid(i + 1, close - i - 1);
            if (cls.startsWith(QLatin1Char('!')))
                cls[0] = QLatin1Char('^');
            cls.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
            re += QLatin1Char('[') + cls + QLatin1Char(']');
            i = close;
        } else {
            re += QRegularExpression::escape(QString(c));
        }
    }
    const QRegularExpression rx(QRegularExpression::anchoredPattern(re), QRegularExpression::DotMatchesEverythingOption);
    return rx.match(path).hasMatch();
}

bool isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))
        || path.contains(QChar(0)))
        return false;
    if (path.size() >= 2 && path[1] == QLatin1Char(':'))  // a drive letter
        return false;
    if (path.startsWith(QLatin1Char(':')))  // Qt's file classes read it as a resource path
        return false;
    for (const auto &seg : path.split(QLatin1Char('/'))) {
        if (seg.isEmpty() || seg == QLatin1String(".") || seg == QLatin1String(".."))
            return false;
    }
    return true;
}

bool isValidRepoId(const QString &repoId)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*/[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return re.match(repoId).hasMatch() && !repoId.contains(QLatin1String(".."));
}

Result<std::vector<RepoFile>> parseFileListing(const QByteArray &body, const QStringList &globs, ListingLimits limits)
{
    if (body.size() > limits.maxBytes)
        return failed(HubFailure::of(HubFailure::Kind::unusable), QStringLiteral("a file list larger than %1").arg(sizeText(limits.maxBytes)));
    const auto doc = QJsonDocument::fromJson(body);
    const auto siblings = doc.object().value(QStringLiteral("siblings"));
    if (!doc.isObject() || !siblings.isArray())
        return failed(HubFailure::of(HubFailure::Kind::unusable), QStringLiteral("a file list that does not parse"));
    const QJsonArray entries = siblings.toArray();
    if (entries.size() > limits.maxEntries)
        return failed(HubFailure::of(HubFailure::Kind::unusable), QStringLiteral("a file list of more than %1 files").arg(limits.maxEntries));
    std::vector<RepoFile> files;
    for (const auto &v : entries) {
        const auto o = v.toObject();
        const QString path = o.value(QStringLiteral("rfilename")).toString();
        if (path.isEmpty())
            return failed(HubFailure::of(HubFailure::Kind::unusable), QStringLiteral("a file list entry without a name"));
        if (!isSafeRelativePath(path))
            return failed(HubFailure::of(HubFailure::Kind::unusable), QStringLiteral("a file list naming an unsafe path: \"%1\"").arg(path));
        bool wanted = globs.isEmpty();
        for (const auto &g : globs)
            wanted = wanted || globMatch(g, path);
        if (!wanted)
            continue;
        auto file = listedFile(o, path);
        if (!file)
            return failed(HubFailure::of(HubFailure::Kind::unusable), QStringLiteral("a file list naming %1 without a valid size and checksum").arg(path));
        files.push_back(std::move(*file));
    }
    return files;
}

std::optional<qint64> fileSystemFreeBytes(const QString &folder)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0)
        return std::nullopt;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

void removeAbandonedDownloads(const QString &downloadBase, std::chrono::system_clock::time_point now)
{
    if (!QFileInfo(QDir(downloadBase).filePath(QStringLiteral("models"))).isDir())
        return;
    auto models = ModelFolder::open(downloadBase, {QStringLiteral("models")});
    if (!models)
        return;
    const std::int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const std::int64_t maxAgeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(kAbandonedDownloadAge).count();
    for (const QString &path : models.value().filesEndingWith(kPartialSuffix)) {
        auto parent = models.value().folderAt(path.section(QLatin1Char('/'), 0, -2));
        if (!parent || !parent.value().valid())
            continue;
        const QString name = path.section(QLatin1Char('/'), -1);
        if (nowNs - ModelFolder::entry(parent.value().get(), name).modifiedNs > maxAgeNs)
            ModelFolder::remove(parent.value().get(), name);
    }
    // The stamp that counted starts before.
    ModelFolder::remove(models.value().descriptor(), kStartStamp);
}

// A wanted file with what of it is on disk already.
struct HubClient::Pending {
    RepoFile file;
    qint64 partial = 0;  // bytes of an earlier try in its temporary file
    const ModelFolder *folder = nullptr;
    qint64 later = 0;  // the bytes the files fetched after this one still need
};

HubClient::HubClient(QString downloadBase, QUrl endpoint, QNetworkAccessManager *nam, HubOptions options)
    : m_base(std::move(downloadBase)),
      m_endpoint(std::move(endpoint)),
      m_options(std::move(options)),
      m_nam(nam ? nam : new QNetworkAccessManager),
      m_ownsNam(nam == nullptr)
{
    if (!m_options.freeBytes)
        m_options.freeBytes = fileSystemFreeBytes;
    if (!m_options.syncToDisk)
        m_options.syncToDisk = [](int fd) { return ::fsync(fd) == 0; };
    if (!m_options.writeToDisk)
        m_options.writeToDisk = writeAll;
}

HubClient::~HubClient()
{
    if (m_ownsNam)
        delete m_nam;
}

QString HubClient::localLocation(const QString &repoId) const
{
    if (!isValidRepoId(repoId))
        return {};
    return QDir(m_base).filePath(QStringLiteral("models/") + repoId);
}

QCoro::Task<Result<std::vector<RepoFile>>> HubClient::listFiles(QString repoId, QString revision, QStringList globs,
                                                                std::stop_token stop)
{
    if (!isValidRepoId(repoId))
        co_return hubError(QStringLiteral("\"%1\" is not a model repository id.").arg(repoId));
    if (revision.isEmpty() || revision.contains(QLatin1Char('/')) || revision.contains(QLatin1String("..")))
        co_return hubError(QStringLiteral("\"%1\" is not a revision.").arg(revision));
    const QUrl url = join(m_endpoint,
                          QStringLiteral("api/models/%1/revision/%2").arg(repoId, QString::fromLatin1(QUrl::toPercentEncoding(revision))),
                          QStringLiteral("blobs=true"));
    const ListingLimits limits = m_options.listing;
    ReplyPtr reply = get(*m_nam, url);
    QNetworkReply *r = reply.get();
    AbortOnStop abortOnStop(stop, r);
    RateFloor floor(r, m_options);
    QByteArray body;
    bool tooBig = false;
    auto take = [&, r] {
        if (tooBig)
            return;
        const qint64 announced = r->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > limits.maxBytes || body.size() + r->bytesAvailable() > limits.maxBytes) {
            tooBig = true;
            r->abort();
            return;
        }
        body += r->readAll();
    };
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, take);
    QObject::connect(r, &QNetworkReply::readyRead, r, take);
    co_await qCoro(r).waitForFinished();
    QObject::disconnect(r, nullptr, r, nullptr);
    const QString what = QStringLiteral("Could not list the files of %1").arg(repoId);
    if (stop.stop_requested())
        co_return kCancelled;
    if (tooBig)
        co_return failed(HubFailure::of(HubFailure::Kind::unusable), what + QStringLiteral(": larger than ") + sizeText(limits.maxBytes));
    if (floor.tripped())
        co_return slowTransfer(what, m_options);
    if (r->error() != QNetworkReply::NoError)
        co_return replyFailure(r, what);
    take();

    // Parsing a large listing takes a while; the event loop's thread has other work.
    auto parsed = onWorker([body = std::move(body), globs, limits] {
        return std::make_shared<Result<std::vector<RepoFile>>>(parseFileListing(body, globs, limits));
    });
    const auto files = co_await parsed;
    co_return *files;
}

QCoro::Task<Status> HubClient::fetch(QString repoId, QString revision, const Pending &pending,
                                     std::function<void(qint64)> received, std::stop_token stop)
{
    const RepoFile &file = pending.file;
    const QUrl url = join(m_endpoint, QStringLiteral("%1/resolve/%2/%3")
                                          .arg(repoId, QString::fromLatin1(QUrl::toPercentEncoding(revision)),
                                               encodeSegments(file.path)));
    auto parent = pending.folder->parentOf(file.path);
    if (!parent)
        co_return parent.error();
    const int dir = parent.value().get();
    const QString name = file.path.section(QLatin1Char('/'), -1);
    const QString temp = name + kPartialSuffix;
    qint64 from = pending.partial;
    auto opened = ModelFolder::openForWriting(dir, temp, from == 0);
    if (!opened)
        co_return opened.error();
    const int out = opened.value().get();

    // What an earlier try left is hashed again, off this thread: the checksum covers the whole file.
    auto checksum = std::make_shared<ContentChecksum>(file);
    if (from > 0) {
        auto hashed = onWorker([fd = std::make_shared<FileHandle>(::dup(out)), checksum, from] {
            QByteArray buffer(1 << 20, Qt::Uninitialized);
            qint64 done = 0;
            while (done < from) {
                const ssize_t n = ::pread(fd->get(), buffer.data(), std::size_t(std::min<qint64>(buffer.size(), from - done)), done);
                if (n <= 0)
                    return false;
                checksum->add(QByteArrayView(buffer.constData(), n));
                done += n;
            }
            return true;
        });
        if (!(co_await hashed)) {
            from = 0;
            checksum = std::make_shared<ContentChecksum>(file);
        }
    }
    auto restart = [&] {
        ::ftruncate(out, 0);
        checksum = std::make_shared<ContentChecksum>(file);
    };
    if (from == 0 && pending.partial > 0)
        restart();
    ::lseek(out, from, SEEK_SET);
    if (received && from > 0)
        received(from);

    ReplyPtr reply = get(*m_nam, url, from);
    QNetworkReply *r = reply.get();
    AbortOnStop abortOnStop(stop, r);
    RateFloor floor(r, m_options);
    qint64 written = from;
    bool decided = false;
    int writeError = 0;
    bool tooLong = false;
    bool badRange = false;
    // A resumed request must come back as the rest of the file; a server that ignores the range
    // sends the whole file, which starts it again from nothing.
    auto decide = [&, r] {
        if (decided)
            return;
        decided = true;
        if (from == 0)
            return;
        const int status = httpStatus(r);
        if (status == 206 && rangeStart(r) == from)
            return;
        if (status == 200) {
            restart();
            ::lseek(out, 0, SEEK_SET);
            if (received)
                received(-written);
            written = 0;
            return;
        }
        if (status / 100 == 2) {
            badRange = true;
            r->abort();
        }
    };
    QObject::connect(r, &QNetworkReply::readyRead, r, [&, r] {
        decide();
        const QByteArray chunk = r->readAll();
        if (chunk.isEmpty() || writeError != 0 || tooLong || badRange)
            return;
        if (httpStatus(r) / 100 != 2)
            return;
        if (written + chunk.size() > file.size) {
            tooLong = true;
            r->abort();
            return;
        }
        if (const int error = m_options.writeToDisk(out, chunk); error != 0) {
            writeError = error;
            r->abort();
            return;
        }
        checksum->add(chunk);
        written += chunk.size();
        if (received)
            received(chunk.size());
    });
    co_await qCoro(r).waitForFinished();
    QObject::disconnect(r, &QNetworkReply::readyRead, r, nullptr);
    decide();

    const QString what = QStringLiteral("Could not download %1").arg(file.path);
    auto failWith = [&](const Error &error) -> Status {
        ModelFolder::remove(dir, temp);
        return error;
    };
    auto failWithText = [&](const QString &text) { return failWith(hubError(text)); };
    // A transfer that broke keeps what arrived, for the next try to resume.
    auto keepFor = [&](const Error &error) -> Status {
        if (written == 0)
            ModelFolder::remove(dir, temp);
        return error;
    };
    // A write the full disk refused keeps what was written before it: once the user has made room
    // the next try goes on from there. A flush it refused leaves nothing that can be trusted.
    auto diskFull = [&](bool keepWritten) -> Status {
        const qint64 onDisk = keepWritten ? std::max<qint64>(0, ::lseek(out, 0, SEEK_END)) : 0;
        const qint64 needed = std::max<qint64>(0, file.size - onDisk) + pending.later;
        const QString folderPath = pending.folder->path();
        const QString said = QStringLiteral("The disk is full: %1 could not be written. The model needs %2 more to "
                                            "finish")
                                 .arg(file.path, sizeText(needed));
        const std::optional<qint64> free = m_options.freeBytes(folderPath);
        const Error error = hubError(free ? said + QStringLiteral(", and %1 is free in %2.").arg(sizeText(*free), folderPath)
                                     : said + QStringLiteral(" in %1.").arg(folderPath));
        if (onDisk == 0)
            return failWith(error);
        return error;
    };
    const HubFailure unusable = HubFailure::of(HubFailure::Kind::unusable);
    if (stop.stop_requested())
        co_return failWith(kCancelled);
    if (isDiskFull(writeError))
        co_return diskFull(true);
    if (writeError != 0)
        co_return failWithText(QStringLiteral("Could not write %1 to disk: %2.")
                                   .arg(file.path, QString::fromLocal8Bit(std::strerror(writeError))));
    if (tooLong)
        co_return failWith(failed(unusable, QStringLiteral("%1: more than the listed %2 bytes").arg(what).arg(file.size)));
    if (badRange)
        co_return failWith(failed(unusable, what + QStringLiteral(": another part of the file than the one asked for")));
    if (floor.tripped())
        co_return keepFor(slowTransfer(what, m_options));
    if (r->error() != QNetworkReply::NoError)
        co_return keepFor(replyFailure(r, what));
    if (written != file.size)
        co_return keepFor(failed(HubFailure::of(HubFailure::Kind::brokenOff),
                                 QStringLiteral("%1: incomplete (%2 of %3 bytes)").arg(what).arg(written).arg(file.size)));
    if (!checksum->matches())
        co_return failWith(failed(HubFailure::of(HubFailure::Kind::damaged), what + QStringLiteral(": the checksum does not match")));
    // Flushing a file of gigabytes takes a second or more: never on the event loop's thread.
    auto synced = onWorker([fd = std::make_shared<FileHandle>(::dup(out)), sync = m_options.syncToDisk] {
        errno = 0;
        return fd->valid() && sync(fd->get()) ? 0 : (errno != 0 ? errno : EIO);
    });
    const int syncError = co_await synced;
    if (isDiskFull(syncError))
        co_return diskFull(false);
    if (syncError != 0)
        co_return failWithText(QStringLiteral("Could not write %1 to disk.").arg(file.path));
    auto reading = ModelFolder::openForReading(dir, temp);
    if (!reading)
        co_return failWith(reading.error());
    // A large JSON file takes a while to parse; the event loop's thread has other work.
    auto checked = onWorker([fd = std::make_shared<FileHandle>(std::move(reading).value()), path = file.path] {
        QFile f;
        return f.open(fd->get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle) && hasReadableContent(f, path);
    });
    if (!(co_await checked))
        co_return failWith(failed(unusable, what + QStringLiteral(": it does not parse")));
    const FolderEntry target = ModelFolder::entry(dir, name);
    if (target.kind == FolderEntry::Kind::link)
        co_return failWithText(linkRefusal(pending.folder->path() + QLatin1Char('/') + file.path));
    if (target.kind == FolderEntry::Kind::folder || target.kind == FolderEntry::Kind::other)
        co_return failWithText(QStringLiteral("%1 is in the way of a model file.").arg(pending.folder->path() + QLatin1Char('/') + file.path));
    const Status moved = ModelFolder::rename(dir, temp, name);
    if (!moved.ok())
        co_return failWith(moved.error());
    co_return Status::success();
}

QCoro::Task<Result<QString>> HubClient::snapshot(QString repoId, QString revision, QStringList globs,
                                                 DownloadProgressHandler progress, std::stop_token stop)
{
    auto listing = co_await listFiles(repoId, revision, globs, stop);
    if (!listing)
        co_return listing.error();
    auto opened = ModelFolder::open(m_base, QStringList{QStringLiteral("models")} + repoId.split(QLatin1Char('/')));
    if (!opened)
        co_return opened.error();
    const ModelFolder &folder = opened.value();

    // Temporary files of files no longer wanted are of no use to anyone.
    QSet<QString> wanted;
    for (const auto &f : listing.value())
        wanted.insert(f.path);
    for (const QString &path : folder.filesEndingWith(kPartialSuffix)) {
        if (wanted.contains(path.chopped(kPartialSuffix.size())))
            continue;
        if (auto parent = folder.folderAt(path.section(QLatin1Char('/'), 0, -2)); parent && parent.value().valid())
            ModelFolder::remove(parent.value().get(), path.section(QLatin1Char('/'), -1));
    }

    // How far the download is counts the files it fetches, not those already complete.
    qint64 total = 0, done = 0, needed = 0;
    std::vector<Pending> todo;
    for (const auto &f : listing.value()) {
        auto parent = folder.folderAt(f.path.section(QLatin1Char('/'), 0, -2));
        if (!parent)
            co_return parent.error();
        Pending pending{f, 0, &folder};
        if (parent.value().valid()) {
            const QString name = f.path.section(QLatin1Char('/'), -1);
            const FolderEntry target = ModelFolder::entry(parent.value().get(), name);
            const FolderEntry partial = ModelFolder::entry(parent.value().get(), name + kPartialSuffix);
            for (const auto &[entry, shown] : {std::pair{target, f.path}, std::pair{partial, f.path + kPartialSuffix}}) {
                if (entry.kind == FolderEntry::Kind::link)
                    co_return hubError(linkRefusal(folder.path() + QLatin1Char('/') + shown));
                // A FIFO here would hold the event loop's thread for good at the first write.
                if (entry.kind == FolderEntry::Kind::other)
                    co_return hubError(notAFileRefusal(folder.path() + QLatin1Char('/') + shown));
            }
            // A file at its target was checked before it was renamed there; the size tells a
            // different version or a file damaged since.
            if (target.kind == FolderEntry::Kind::file && target.size == f.size)
                continue;
            if (partial.kind == FolderEntry::Kind::file && partial.size < f.size)
                pending.partial = partial.size;
        }
        needed += f.size - pending.partial;
        total += f.size;
        todo.push_back(pending);
    }
    qint64 later = 0;
    for (auto it = todo.rbegin(); it != todo.rend(); ++it) {
        it->later = later;
        later += it->file.size - it->partial;
    }
    if (const auto free = m_options.freeBytes(folder.path()); free && *free < needed)
        co_return hubError(QStringLiteral("There is not enough free disk space for the model: it needs %1 more, and %2 "
                                          "is free in %3.")
                               .arg(sizeText(needed), sizeText(*free), folder.path()));

    auto report = [&] {
        if (progress)
            progress(DownloadProgress(total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0, total));
    };
    report();
    for (const Pending &pending : todo) {
        if (stop.stop_requested())
            co_return kCancelled;
        const qint64 before = done;
        auto ok = co_await fetch(repoId, revision, pending, [&](qint64 n) {
            done += n;
            report();
        }, stop);
        if (!ok)
            co_return ok.error();
        done = before + pending.file.size;
    }
    if (progress)
        progress(DownloadProgress(1.0, total));
    co_return localLocation(repoId);
}

}  // namespace sorvin::inference::hub
