// The hub client's resident memory while it brings in one large file from a server on
// 127.0.0.1. The server runs on a thread of its own and makes the file up as it sends it, so
// what the process holds beyond its start is the client's. The client streams the file to disk
// and keeps a bounded reply buffer: resident memory should stay within a few tens of megabytes
// of the start whatever the size.
//   bench_hub_stream [MiB]     (default 1024)

#include "inference/hub/HubClient.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>

using namespace sorvin::inference::hub;

namespace {

// Beyond the resident size at the start, the most a download of any size may add.
constexpr double kBoundMB = 64.0;
constexpr qint64 kChunk = qint64(1) << 20;

double residentMB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Chunk `k` of the made-up file: the same bytes on every call.
QByteArray chunkAt(qint64 k, qint64 size)
{
    QByteArray c(int(std::min(kChunk, size - k * kChunk)), '\0');
    for (int i = 0; i < c.size(); ++i)
        c[i] = char((i * 31 + k * 7) & 0xff);
    return c;
}

// Serves the listing and the file; writes the next chunk only once the socket has sent most of
// the last, so the server holds a few megabytes.
class StreamingServer : public QObject {
public:
    StreamingServer(qint64 size, QByteArray sha256) : m_size(size), m_sha(std::move(sha256)) {}

    void start()
    {
        // Made here, on the server's thread, so that its sockets live there too.
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server->nextPendingConnection())
                serve(s);
        });
        m_server->listen(QHostAddress::LocalHost, 0);
        m_port = m_server->serverPort();
    }
    quint16 port() const { return m_port; }

private:
    void serve(QTcpSocket *s)
    {
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, s, [this, s] {
            const QByteArray request = s->readAll();
            if (request.startsWith("GET /api/")) {
                const QJsonObject file{{"rfilename", "weights.bin"},
                                       {"size", double(m_size)},
                                       {"lfs", QJsonObject{{"sha256", QString::fromLatin1(m_sha)}, {"size", double(m_size)}}}};
                const QByteArray body = QJsonDocument(QJsonObject{{"siblings", QJsonArray{file}}}).toJson();
                s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                         + "\r\nConnection: close\r\n\r\n" + body);
                s->disconnectFromHost();
                return;
            }
            s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(m_size) + "\r\nConnection: close\r\n\r\n");
            auto next = std::make_shared<qint64>(0);
            auto more = [this, s, next] {
                while (s->bytesToWrite() < 4 * kChunk && *next * kChunk < m_size)
                    s->write(chunkAt((*next)++, m_size));
                if (*next * kChunk >= m_size && s->bytesToWrite() == 0)
                    s->disconnectFromHost();
            };
            connect(s, &QTcpSocket::bytesWritten, s, more);
            more();
        });
    }

    QTcpServer *m_server = nullptr;
    qint64 m_size;
    QByteArray m_sha;
    quint16 m_port = 0;
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 size = mib << 20;

    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qint64 k = 0; k * kChunk < size; ++k)
        hash.addData(chunkAt(k, size));
    const QByteArray sha = hash.result().toHex();

    QThread serverThread;
    StreamingServer server(size, sha);
    server.moveToThread(&serverThread);
    serverThread.start();
    QMetaObject::invokeMethod(&server, [&server] { server.start(); }, Qt::BlockingQueuedConnection);

    QTemporaryDir dir;
    const double startMB = residentMB("VmRSS:");
    double peakMB = startMB;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peakMB = std::max(peakMB, residentMB("VmRSS:")); });
    sampler.start(50);

    HubClient client(dir.path(), QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())));
    QElapsedTimer clock;
    clock.start();
    bool ok = false;
    QString error;
    auto run = [&]() -> QCoro::Task<void> {
        auto result = co_await client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {});
        ok = result.ok();
        if (!ok)
            error = result.error().description;
    };
    QCoro::waitFor(run());
    peakMB = std::max(peakMB, residentMB("VmRSS:"));
    const double seconds = double(clock.elapsed()) / 1000.0;

    QMetaObject::invokeMethod(&server, [&server, &serverThread] {
        qDeleteAll(server.children());
        server.moveToThread(serverThread.thread());
    }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    if (!ok) {
        std::printf("download failed: %s\n", qPrintable(error));
        return 1;
    }
    const double grewMB = peakMB - startMB;
    std::printf("file: %lld MiB in %.1f s (%.0f MB/s)\n", static_cast<long long>(mib), seconds,
                double(size) / 1e6 / seconds);
    std::printf("resident: %.1f MB at the start, %.1f MB at most while streaming (+%.1f MB; bound +%.0f MB): %s\n",
                startMB, peakMB, grewMB, kBoundMB, grewMB <= kBoundMB ? "within" : "OVER");
    return grewMB <= kBoundMB ? 0 : 1;
}
