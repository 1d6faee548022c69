#include "inference/hub/HubClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace sorvin::inference::hub {

namespace {

Error hubError(const QString &what, int code = 0)
{
    return Error::make(what, QStringLiteral("hub"), code);
}

const QString kCancelled = QStringLiteral("The download was cancelled.");

// A transfer that moves no byte for this long is given up (a stalled connection never ends
// on its own).
constexpr int kStallMs = 60000;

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

// A GET that follows redirects to hosts no less safe, gives up when it stalls, and is deleted
// later by its owner.
ReplyPtr get(QNetworkAccessManager &nam, const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kStallMs);
    return ReplyPtr(nam.get(request), [](QNetworkReply *r) { r->deleteLater(); });
}

QString replyFailure(QNetworkReply *reply, const QString &what)
{
    return describeTransferFailure(what, reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                   int(reply->error()), reply->errorString());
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
    void add(const QByteArray &chunk) { m_hash.addData(chunk); }
    bool matches() const { return QString::fromLatin1(m_hash.result().toHex()) == m_expected; }

private:
    QString m_expected;
    QCryptographicHash m_hash;
};

}  // namespace

QString describeTransferFailure(const QString &what, int httpStatus, int networkError, const QString &errorString)
{
    if (httpStatus >= 300)
        return QStringLiteral("%1 (HTTP %2).").arg(what).arg(httpStatus);
    switch (QNetworkReply::NetworkError(networkError)) {
    case QNetworkReply::OperationCanceledError:  // the transfer timeout aborts the reply
    case QNetworkReply::TimeoutError:
        return QStringLiteral("%1: the connection stalled (no data for %2 seconds).").arg(what).arg(kStallMs / 1000);
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("%1: the server closed the connection before the end.").arg(what);
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("%1: the model hub could not be reached (%2).").arg(what, errorString);
    default:
        return QStringLiteral("%1: %2").arg(what, errorString);
    }
}

bool hasReadableContent(const QString &path, const QString &listedName)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    if (listedName.endsWith(QLatin1String(".json"))) {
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

Result<std::vector<RepoFile>> parseFileListing(const QByteArray &body, const QStringList &globs)
{
    const auto doc = QJsonDocument::fromJson(body);
    const auto siblings = doc.object().value(QStringLiteral("siblings"));
    if (!doc.isObject() || !siblings.isArray())
        return hubError(QStringLiteral("The model hub sent a file list it could not read."));
    std::vector<RepoFile> files;
    for (const auto &v : siblings.toArray()) {
        const auto o = v.toObject();
        const QString path = o.value(QStringLiteral("rfilename")).toString();
        if (path.isEmpty())
            return hubError(QStringLiteral("The model hub sent a file list it could not read."));
        if (!isSafeRelativePath(path))
            return hubError(QStringLiteral("The model hub listed an unsafe file path: \"%1\".").arg(path));
        bool wanted = globs.isEmpty();
        for (const auto &g : globs)
            wanted = wanted || globMatch(g, path);
        if (!wanted)
            continue;
        auto file = listedFile(o, path);
        if (!file)
            return hubError(QStringLiteral("The model hub listed %1 without a valid size and checksum.").arg(path));
        files.push_back(std::move(*file));
    }
    return files;
}

HubClient::HubClient(QString downloadBase, QUrl endpoint, QNetworkAccessManager *nam)
    : m_base(std::move(downloadBase)),
      m_endpoint(std::move(endpoint)),
      m_nam(nam ? nam : new QNetworkAccessManager),
      m_ownsNam(nam == nullptr)
{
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
    ReplyPtr reply = get(*m_nam, url);
    AbortOnStop abortOnStop(stop, reply.get());
    co_await qCoro(reply.get()).waitForFinished();
    if (stop.stop_requested())
        co_return hubError(kCancelled);
    if (reply->error() != QNetworkReply::NoError)
        co_return hubError(replyFailure(reply.get(), QStringLiteral("Could not list the files of %1").arg(repoId)));

    co_return parseFileListing(reply->readAll(), globs);
}

QCoro::Task<Status> HubClient::fetch(QString repoId, QString revision, RepoFile file, QString target,
                                     std::function<void(qint64)> received, std::stop_token stop)
{
    const QUrl url = join(m_endpoint, QStringLiteral("%1/resolve/%2/%3")
                                          .arg(repoId, QString::fromLatin1(QUrl::toPercentEncoding(revision)),
                                               encodeSegments(file.path)));
    const QString temp = target + QStringLiteral(".incomplete");
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        co_return hubError(QStringLiteral("Could not create the folder for %1.").arg(file.path));
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        co_return hubError(QStringLiteral("Could not write %1: %2").arg(temp, out.errorString()));

    ReplyPtr reply = get(*m_nam, url);
    AbortOnStop abortOnStop(stop, reply.get());
    ContentChecksum checksum(file);
    qint64 written = 0;
    bool writeFailed = false;
    bool tooLong = false;
    QNetworkReply *r = reply.get();
    QObject::connect(r, &QNetworkReply::readyRead, r, [&, r] {
        const QByteArray chunk = r->readAll();
        if (chunk.isEmpty() || writeFailed)
            return;
        if (r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 != 2 || tooLong)
            return;
        if (written + chunk.size() > file.size) {
            tooLong = true;
            r->abort();
            return;
        }
        if (out.write(chunk) != chunk.size()) {
            writeFailed = true;
            r->abort();
            return;
        }
        checksum.add(chunk);
        written += chunk.size();
        if (received)
            received(chunk.size());
    });
    co_await qCoro(r).waitForFinished();
    QObject::disconnect(r, &QNetworkReply::readyRead, r, nullptr);
    out.close();

    auto failWith = [&](const QString &text) -> Status {
        QFile::remove(temp);
        return hubError(text);
    };
    if (stop.stop_requested())
        co_return failWith(kCancelled);
    if (writeFailed)
        co_return failWith(QStringLiteral("Could not write %1 to disk.").arg(file.path));
    if (tooLong)
        co_return failWith(QStringLiteral("The model hub sent more than the listed %1 bytes of %2.")
                               .arg(file.size).arg(file.path));
    if (r->error() != QNetworkReply::NoError)
        co_return failWith(replyFailure(r, QStringLiteral("Could not download %1").arg(file.path)));
    if (written != file.size)
        co_return failWith(QStringLiteral("The download of %1 was incomplete (%2 of %3 bytes).")
                               .arg(file.path).arg(written).arg(file.size));
    if (!checksum.matches())
        co_return failWith(QStringLiteral("The download of %1 is damaged: its checksum does not match.").arg(file.path));
    if (!hasReadableContent(temp, file.path))
        co_return failWith(QStringLiteral("The model hub sent something other than %1 (it does not parse).").arg(file.path));
    QFile::remove(target);
    if (!QFile::rename(temp, target))
        co_return failWith(QStringLiteral("Could not move %1 into place.").arg(file.path));
    co_return Status::success();
}

QCoro::Task<Result<QString>> HubClient::snapshot(QString repoId, QString revision, QStringList globs,
                                                 std::function<void(double)> progress, std::stop_token stop)
{
    auto listing = co_await listFiles(repoId, revision, globs, stop);
    if (!listing)
        co_return listing.error();
    const QString folder = localLocation(repoId);
    const QString root = QDir(folder).absolutePath();

    qint64 total = 0, done = 0;
    std::vector<std::pair<RepoFile, QString>> todo;
    for (const auto &f : listing.value()) {
        const QString target = QDir::cleanPath(QDir(root).filePath(f.path));
        if (!target.startsWith(root + QLatin1Char('/')))
            co_return hubError(QStringLiteral("The model hub listed an unsafe file path: \"%1\".").arg(f.path));
        const qint64 size = f.size;
        total += size;
        const QFileInfo info(target);
        // A file at its target was checked before it was renamed there; the size tells a
        // different version or a file damaged since.
        if (info.isFile() && info.size() == f.size) {
            done += size;
            continue;
        }
        todo.emplace_back(f, target);
    }
    auto report = [&] {
        if (progress)
            progress(total > 0 ? std::min(1.0, double(done) / double(total)) : 0.0);
    };
    report();
    for (const auto &[file, target] : todo) {
        if (stop.stop_requested())
            co_return hubError(kCancelled);
        const qint64 before = done;
        auto ok = co_await fetch(repoId, revision, file, target, [&](qint64 n) {
            done += n;
            report();
        }, stop);
        if (!ok)
            co_return ok.error();
        done = before + file.size;
    }
    if (progress)
        progress(1.0);
    co_return folder;
}

}  // namespace sorvin::inference::hub
