#pragma once

// A small HTTP server on 127.0.0.1 that serves a fake model-hub repository "owner/repo" at
// "main", and a way to wait for a task on a local event loop. For the hub client's tests.

#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

namespace sorvin::testing {

// What the server does with a path.
struct Route {
    int status = 200;
    QByteArray body;
    qint64 sendOnly = -1;  // send only this many body bytes, then close (a cut transfer)
    bool stall = false;    // send the headers and a little, then keep the connection open
    bool honourRange = false;  // answer "Range: bytes=N-" with 206 and the rest of the body
    int trickleMs = 0;         // send one byte every this many milliseconds
};

class FakeHub {
public:
    FakeHub()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                serve(s);
        });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    }
    QUrl endpoint() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

    void route(const QString &path, Route r) { m_routes[path] = std::move(r); }
    int hits(const QString &path) const { return m_hits.count(path) ? m_hits.at(path) : 0; }
    // The Range header of the last request for a path ("" without one).
    QByteArray lastRange(const QString &path) const { return m_ranges.count(path) ? m_ranges.at(path) : QByteArray(); }

    // One file's entry as the hub lists it: size and git blob id, and for safetensors files (kept
    // in large-file storage) the content's SHA-256. `hash` replaces the checksum the entry gives.
    static QJsonObject sibling(const QString &path, const QByteArray &content, std::optional<QString> hash = {})
    {
        QJsonObject o{{"rfilename", path}, {"size", double(content.size())}};
        const QByteArray blob = "blob " + QByteArray::number(content.size()) + '\0' + content;
        o[QStringLiteral("blobId")] = QString::fromLatin1(QCryptographicHash::hash(blob, QCryptographicHash::Sha1).toHex());
        if (path.endsWith(QLatin1String(".safetensors"))) {
            const QString sha = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
            o[QStringLiteral("lfs")] = QJsonObject{{"sha256", hash.value_or(sha)}, {"size", double(content.size())}};
        } else if (hash) {
            o[QStringLiteral("blobId")] = *hash;
        }
        return o;
    }

    // A small safetensors file: one U8 tensor of `dataBytes` bytes.
    static QByteArray safetensors(int dataBytes, char seed = 1)
    {
        const QByteArray header = QJsonDocument(QJsonObject{{"t", QJsonObject{{"dtype", "U8"},
                                                                              {"shape", QJsonArray{dataBytes}},
                                                                              {"data_offsets", QJsonArray{0, dataBytes}}}}})
                                      .toJson(QJsonDocument::Compact);
        QByteArray out(8, '\0');
        for (int i = 0; i < 8; ++i)
            out[i] = char((quint64(header.size()) >> (8 * i)) & 0xff);
        out += header;
        for (int i = 0; i < dataBytes; ++i)
            out += char(seed + i * 7);
        return out;
    }

    // The listing of "owner/repo" at "main" for these files.
    void list(const std::vector<std::pair<QString, QByteArray>> &files, std::map<QString, QString> hashOverride = {})
    {
        QJsonArray siblings;
        for (const auto &[path, content] : files) {
            const auto override = hashOverride.find(path);
            siblings.append(sibling(path, content,
                                    override == hashOverride.end() ? std::nullopt : std::optional(override->second)));
            route(QStringLiteral("/owner/repo/resolve/main/") + path, Route{200, content});
        }
        const QJsonObject listing{{"id", "owner/repo"}, {"siblings", siblings}};
        route(QStringLiteral("/api/models/owner/repo/revision/main"),
              Route{200, QJsonDocument(listing).toJson(QJsonDocument::Compact)});
    }

private:
    void serve(QTcpSocket *s)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
            buffer->append(s->readAll());
            const int end = int(buffer->indexOf("\r\n\r\n"));
            if (end < 0)
                return;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            buffer->clear();
            const QList<QByteArray> line = lines.value(0).trimmed().split(' ');
            QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(line.value(1)));
            path = path.section(QLatin1Char('?'), 0, 0);
            ++m_hits[path];
            QByteArray range;
            for (const QByteArray &h : lines) {
                if (h.toLower().startsWith("range:"))
                    range = h.mid(6).trimmed();
            }
            m_ranges[path] = range;
            const auto it = m_routes.find(path);
            Route r = it == m_routes.end() ? Route{404, "not found"} : it->second;
            QByteArray extra;
            if (r.honourRange && range.startsWith("bytes=") && range.endsWith('-')) {
                const qint64 from = range.mid(6, range.size() - 7).toLongLong();
                extra = "\r\nContent-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(r.body.size() - 1)
                        + '/' + QByteArray::number(r.body.size());
                r.body = r.body.mid(from);
                r.status = 206;
            }
            QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + (r.status / 100 == 2 ? " OK" : " Error")
                              + "\r\nContent-Length: " + QByteArray::number(r.body.size()) + extra
                              + "\r\nConnection: close\r\n\r\n";
            s->write(head);
            if (r.stall) {
                s->write(r.body.left(16));
                return;
            }
            if (r.trickleMs > 0) {
                auto *timer = new QTimer(s);
                auto sent = std::make_shared<qsizetype>(0);
                QObject::connect(timer, &QTimer::timeout, s, [s, sent, body = r.body] {
                    if (*sent < body.size())
                        s->write(body.mid((*sent)++, 1));
                });
                timer->start(r.trickleMs);
                return;
            }
            s->write(r.sendOnly >= 0 ? r.body.left(r.sendOnly) : r.body);
            s->disconnectFromHost();
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }

    QTcpServer m_server;
    std::map<QString, Route> m_routes;
    std::map<QString, int> m_hits;
    std::map<QString, QByteArray> m_ranges;
};

// Runs the task's coroutine on a local event loop (Result has no default value, which
// QCoro::waitFor would need).
template <class T>
T await(QCoro::Task<T> &&task)
{
    std::optional<T> out;
    auto run = [&]() -> QCoro::Task<void> { out.emplace(co_await std::move(task)); };
    QCoro::waitFor(run());
    return std::move(*out);
}

}  // namespace sorvin::testing
