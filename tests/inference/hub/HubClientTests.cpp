// The hub client against a small HTTP server on 127.0.0.1 serving a fake repository.

#include "inference/hub/HubClient.h"
#include "inference/hub/HubFailure.h"
#include "inference/hub/ModelFolder.h"
#include "inference/hub/FakeHub.h"
#include "support/FixtureFiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QLocale>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <map>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

#include <sys/stat.h>

using namespace sorvin::inference::hub;
using sorvin::testing::FakeHub;
using sorvin::testing::Route;
using sorvin::testing::await;

namespace {

QByteArray bytes(int n, char seed)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(seed + i * 7);
    return b;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList leftovers(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (f.endsWith(QLatin1String(".incomplete")))
            out << f;
    }
    return out;
}

class HubClientTest : public ::testing::Test {
protected:
    QTemporaryDir base;
    FakeHub hub;
    const QByteArray config = "{\"model_type\":\"qwen3\"}";
    const QByteArray weights = FakeHub::safetensors(300000, 3);
    const QByteArray tokenizer = "{\"model\": {\"type\": \"BPE\"}, \"pad\": \"" + QByteArray(5000, 'x') + "\"}";

    void listDefault()
    {
        hub.list({{"config.json", config},
                  {"model.safetensors", weights},
                  {"tokenizer.json", tokenizer},
                  {"README.md", "readme"},
                  {"sub/extra.bin", "x"}});
    }
    QString folder() const { return base.path() + "/models/owner/repo"; }
};

}  // namespace

TEST(HubGlob, MatchesLikeFnmatch)
{
    struct Case {
        const char *pattern, *path;
        bool match;
    } cases[] = {
        {"*.safetensors", "model.safetensors", true},  {"*.safetensors", "model.safetensors.index", false},
        {"*.json", "sub/config.json", true},           {"config.json", "config.json", true},
        {"config.json", "xconfig.json", false},        {"model-?????-of-*.safetensors", "model-00001-of-00002.safetensors", true},
        {"[ab].txt", "a.txt", true},                   {"[!ab].txt", "a.txt", false},
        {"*", "anything/at/all", true},                {"tok*", "tokenizer.json", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(globMatch(QString::fromUtf8(c.pattern), QString::fromUtf8(c.path)), c.match) << c.pattern << " " << c.path;
}

TEST_F(HubClientTest, ListsFilesWithSizesAndHashesFilteredByGlobs)
{
    listDefault();
    HubClient client(base.path(), hub.endpoint());
    auto files = await(client.listFiles(QStringLiteral("owner/repo"), QStringLiteral("main"),
                                                 {QStringLiteral("*.json"), QStringLiteral("*.safetensors")}));
    ASSERT_TRUE(files.ok()) << files.error().description.toStdString();
    ASSERT_EQ(files.value().size(), 3u);
    std::map<QString, RepoFile> byPath;
    for (const auto &f : files.value())
        byPath[f.path] = f;
    EXPECT_EQ(byPath.at("model.safetensors").size, weights.size());
    EXPECT_EQ(byPath.at("model.safetensors").sha256,
              QString::fromLatin1(QCryptographicHash::hash(weights, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(byPath.at("config.json").size, config.size());
    EXPECT_TRUE(byPath.at("config.json").sha256.isEmpty());
    EXPECT_EQ(byPath.at("config.json").gitBlobId.size(), 40);
}

// The server is not trusted: an entry it lists for a wanted file without a usable size and
// checksum fails the listing; entries of files not wanted do not matter.
TEST_F(HubClientTest, RefusesListingsWithoutAValidSizeAndChecksum)
{
    const QJsonObject good = FakeHub::sibling(QStringLiteral("config.json"), "{}");
    const QJsonObject lfs = FakeHub::sibling(QStringLiteral("model.safetensors"), FakeHub::safetensors(4));
    const auto without = [](QJsonObject o, const char *key) {
        o.remove(QLatin1String(key));
        return o;
    };
    const auto with = [](QJsonObject o, const char *key, QJsonValue v) {
        o[QLatin1String(key)] = v;
        return o;
    };
    const auto lfsWith = [&](const char *key, QJsonValue v) {
        return with(lfs, "lfs", with(lfs.value(u"lfs").toObject(), key, v));
    };
    const std::vector<std::pair<const char *, QJsonObject>> cases{
        {"no size", without(good, "size")},
        {"size as a string", with(good, "size", QStringLiteral("2"))},
        {"negative size", with(good, "size", -2)},
        {"fractional size", with(good, "size", 2.5)},
        {"huge size", with(good, "size", 1e18)},
        {"no checksum", without(good, "blobId")},
        {"checksum not hex", with(good, "blobId", QString(40, u'z'))},
        {"large file without a hash", lfsWith("sha256", QString())},
        {"large file with a string size", lfsWith("size", QStringLiteral("12"))},
    };
    for (const auto &[name, sibling] : cases) {
        SCOPED_TRACE(name);
        FakeHub server;
        const QJsonObject listing{{"siblings", QJsonArray{sibling, FakeHub::sibling(QStringLiteral("README.md"), "x")}}};
        server.route(QStringLiteral("/api/models/owner/repo/revision/main"),
                     Route{200, QJsonDocument(listing).toJson(QJsonDocument::Compact)});
        HubClient client(base.path(), server.endpoint());
        auto files = await(client.listFiles(QStringLiteral("owner/repo"), QStringLiteral("main"),
                                            {QStringLiteral("*.json"), QStringLiteral("*.safetensors")}));
        ASSERT_FALSE(files.ok());
        EXPECT_EQ(files.error().code, int(HubFailure::Kind::unusable)) << files.error().description.toStdString();
    }
    // A bad entry of a file not asked for is no reason to refuse.
    FakeHub server;
    const QJsonObject listing{{"siblings", QJsonArray{good, without(FakeHub::sibling(QStringLiteral("README.md"), "x"), "size")}}};
    server.route(QStringLiteral("/api/models/owner/repo/revision/main"), Route{200, QJsonDocument(listing).toJson()});
    HubClient client(base.path(), server.endpoint());
    EXPECT_TRUE(await(client.listFiles(QStringLiteral("owner/repo"), QStringLiteral("main"), {QStringLiteral("*.json")})).ok());
}

TEST_F(HubClientTest, SnapshotFillsTheModelFolderWithProgressUpToOne)
{
    listDefault();
    HubClient client(base.path(), hub.endpoint());
    EXPECT_EQ(client.localLocation(QStringLiteral("owner/repo")), folder());
    std::vector<double> progress;
    auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"),
                                                 {QStringLiteral("*.json"), QStringLiteral("*.safetensors")},
                                                 [&](sorvin::DownloadProgress p) { progress.push_back(p.fraction); }));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(result.value(), folder());
    EXPECT_EQ(readFile(folder() + "/config.json"), config);
    EXPECT_EQ(readFile(folder() + "/model.safetensors"), weights);
    EXPECT_EQ(readFile(folder() + "/tokenizer.json"), tokenizer);
    EXPECT_FALSE(QFile::exists(folder() + "/README.md"));
    EXPECT_TRUE(leftovers(base.path()).isEmpty());
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(HubClientTest, KeepsCompleteFilesAndFetchesATruncatedOneAgain)
{
    listDefault();
    QDir().mkpath(folder());
    {
        QFile c(folder() + "/config.json");
        ASSERT_TRUE(c.open(QIODevice::WriteOnly));
        c.write(config);
        QFile w(folder() + "/model.safetensors");
        ASSERT_TRUE(w.open(QIODevice::WriteOnly));
        w.write(weights.left(1000));  // an earlier download cut short
    }
    HubClient client(base.path(), hub.endpoint());
    std::vector<sorvin::DownloadProgress> steps;
    auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"),
                                        {QStringLiteral("*.json"), QStringLiteral("*.safetensors")},
                                        [&](sorvin::DownloadProgress p) { steps.push_back(p); }));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    // How far counts the bytes of the files fetched, not of the complete one kept.
    ASSERT_FALSE(steps.empty());
    for (const sorvin::DownloadProgress &step : steps)
        EXPECT_EQ(step.totalBytes, qint64(weights.size() + tokenizer.size()));
    EXPECT_EQ(steps.front().fraction, 0.0);
    EXPECT_EQ(steps.back().fraction, 1.0);
    EXPECT_EQ(hub.hits("/owner/repo/resolve/main/config.json"), 0);
    EXPECT_EQ(hub.hits("/owner/repo/resolve/main/model.safetensors"), 1);
    EXPECT_EQ(readFile(folder() + "/model.safetensors"), weights);
}

TEST_F(HubClientTest, RejectsCutOrDamagedTransfersWithoutLeavingFiles)
{
    struct Case {
        const char *name;
        bool cut;
        bool badHash;
        HubFailure::Kind expect;
    } cases[] = {
        {"short transfer", true, false, HubFailure::Kind::brokenOff},
        {"wrong checksum", false, true, HubFailure::Kind::damaged},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        FakeHub server;
        std::map<QString, QString> overrides;
        if (c.badHash)
            overrides["model.safetensors"] = QString(64, QLatin1Char('0'));
        server.list({{"model.safetensors", weights}}, overrides);
        if (c.cut)
            server.route(QStringLiteral("/owner/repo/resolve/main/model.safetensors"), Route{200, weights.left(5000)});
        HubClient client(dir.path(), server.endpoint());
        auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {}));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, int(c.expect)) << result.error().description.toStdString();
        EXPECT_FALSE(QFile::exists(dir.path() + "/models/owner/repo/model.safetensors"));
        // What arrived of a cut transfer stays for the next try to resume; damaged content goes.
        const QStringList left = leftovers(dir.path());
        if (c.cut) {
            ASSERT_EQ(left.size(), 1);
            EXPECT_EQ(readFile(left.front()), weights.left(5000));
        } else {
            EXPECT_TRUE(left.isEmpty());
        }
    }
}

// What a hostile or broken server sends instead of the listed file never lands in the folder.
TEST_F(HubClientTest, RefusesWhatTheListingDidNotPromise)
{
    const QByteArray html = "<html><body>Rate limited. Try again later.</body></html>";
    struct Case {
        const char *name;
        const char *path;
        QByteArray listed;  // what the listing describes (size and checksum)
        Route served;
        HubFailure::Kind expect;
    };
    using K = HubFailure::Kind;
    const std::vector<Case> cases{
        {"more than the listed size", "model.safetensors", weights, Route{200, weights + QByteArray(200000, 'x')}, K::unusable},
        // Whether the socket's close or the short body is seen first depends on timing; both break off.
        {"a cut connection", "model.safetensors", weights, Route{200, weights, 5000}, K::brokenOff},
        {"a page instead of weights", "model.safetensors", html, Route{200, html}, K::unusable},
        {"a page instead of JSON", "tokenizer.json", html, Route{200, html}, K::unusable},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        FakeHub server;
        server.list({{QString::fromLatin1(c.path), c.listed}});
        server.route(QStringLiteral("/owner/repo/resolve/main/") + c.path, c.served);
        HubClient client(dir.path(), server.endpoint());
        auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {}));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, int(c.expect)) << result.error().description.toStdString();
        EXPECT_FALSE(result.error().description.contains(QLatin1String("HTTP 200")));
        EXPECT_FALSE(QFile::exists(dir.path() + "/models/owner/repo/" + c.path));
        // Only a cut transfer leaves what arrived, to be resumed.
        for (const QString &left : leftovers(dir.path()))
            EXPECT_TRUE(c.served.body.startsWith(readFile(left)) && c.served.sendOnly >= 0) << c.name;
    }
}

// What the user reads: the server's status or what happened to the connection, in words without
// repositories, files or listings, never "HTTP 200" for a transfer that broke.
TEST(HubTransferFailure, IsToldInPlainWords)
{
    struct Case {
        int status;
        QNetworkReply::NetworkError error;
        const char *text;
    } cases[] = {
        {503, QNetworkReply::ServiceUnavailableError, "The model server did not answer (HTTP 503); try again later."},
        {500, QNetworkReply::InternalServerError, "The model server did not answer (HTTP 500); try again later."},
        {429, QNetworkReply::UnknownContentError, "The model server is busy (HTTP 429); try again later."},
        {404, QNetworkReply::ContentNotFoundError, "The model server does not have this model (HTTP 404)."},
        {403, QNetworkReply::ContentAccessDenied, "The model server refused the download (HTTP 403)."},
        {200, QNetworkReply::OperationCanceledError,
         "The connection to the model server stalled (no data for 60 seconds); try again later."},
        {200, QNetworkReply::TimeoutError, "The connection to the model server stalled (no data for 60 seconds); try again later."},
        {200, QNetworkReply::RemoteHostClosedError,
         "The connection to the model server broke off; try again to go on where it stopped."},
        {0, QNetworkReply::HostNotFoundError,
         "The model server could not be reached (Host hub.example not found); check that this computer is online."},
    };
    for (const auto &c : cases) {
        const QString shown = c.error == QNetworkReply::HostNotFoundError ? QStringLiteral("Host hub.example not found")
                                                                          : QStringLiteral("details");
        const sorvin::Error error = toError(transferFailure(c.status, int(c.error), shown, 60));
        EXPECT_EQ(error.description.toStdString(), c.text);
        EXPECT_EQ(error.domain, QStringLiteral("hub"));
    }
    HubFailure slow = HubFailure::of(HubFailure::Kind::tooSlow);
    slow.floorKBps = 8.192;
    slow.windowSeconds = 30;
    const std::pair<HubFailure, const char *> others[] = {
        {slow, "The connection stayed below 8.19 KB/s for 30 seconds, too slow to finish; try again later."},
        {HubFailure::of(HubFailure::Kind::unusable), "The model server sent something other than the model; try again later."},
        {HubFailure::of(HubFailure::Kind::damaged), "A model file arrived damaged; try again."},
        {HubFailure::of(HubFailure::Kind::cancelled), "The download was cancelled."},
    };
    for (const auto &[failure, text] : others)
        EXPECT_EQ(plainText(failure).toStdString(), text);
}

// Sizes no file can have overflowed their conversion; a resource path (":x") passed as safe.
TEST(HubListing, ListingsFuzzingFoundAreRefused)
{
    for (const auto &[name, json] : sorvin::test::fixtureFiles("fuzz/hub_listing"))
        EXPECT_FALSE(parseFileListing(QByteArray::fromStdString(json)).ok()) << name;
}

TEST_F(HubClientTest, RefusesHostilePathsAndRepositoryIds)
{
    for (const char *path : {"../evil.json", "/etc/evil.json", "a/../../evil.json", "a\\..\\evil.json", "a//b.json",
                             "./config.json", ":config.json"}) {
        SCOPED_TRACE(path);
        FakeHub server;
        server.list({{QString::fromUtf8(path), "boom"}});
        QTemporaryDir dir;
        HubClient client(dir.path() + "/base", server.endpoint());
        auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {}));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, int(HubFailure::Kind::unusable)) << result.error().description.toStdString();
        EXPECT_FALSE(QFile::exists(dir.path() + "/evil.json"));
        EXPECT_FALSE(QFile::exists(dir.path() + "/base/models/evil.json"));
    }
    HubClient client(base.path(), hub.endpoint());
    for (const char *repo : {"../x", "owner/..", "owner", "owner/name/extra", "/abs/name", "owner/na me"}) {
        EXPECT_TRUE(client.localLocation(QString::fromUtf8(repo)).isEmpty()) << repo;
        EXPECT_FALSE(await(client.listFiles(QString::fromUtf8(repo))).ok()) << repo;
    }
}

TEST_F(HubClientTest, CancelEndsTheTransferAndRemovesTheTemporaryFile)
{
    hub.list({{"model.safetensors", weights}});
    hub.route(QStringLiteral("/owner/repo/resolve/main/model.safetensors"), Route{200, weights, -1, true});
    HubClient client(base.path(), hub.endpoint());
    std::stop_source stop;
    auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {},
                                                 [&](sorvin::DownloadProgress p) {
                                                     if (p.fraction > 0.0)
                                                         stop.request_stop();  // the first bytes arrived
                                                 },
                                                 stop.get_token()));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, int(HubFailure::Kind::cancelled));
    EXPECT_FALSE(QFile::exists(folder() + "/model.safetensors"));
    EXPECT_TRUE(leftovers(base.path()).isEmpty());
}

TEST_F(HubClientTest, HttpErrorsAreReported)
{
    HubClient client(base.path(), hub.endpoint());  // nothing routed: 404
    auto result = await(client.listFiles(QStringLiteral("owner/missing")));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().description, QStringLiteral("The model server does not have this model (HTTP 404)."));
}

namespace {

QString sizeText(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

void setModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

}  // namespace

// Each piece is on disk as soon as it is reported: the file is never gathered in memory first.
TEST_F(HubClientTest, StreamsTheFileToItsTemporaryFileAsItArrives)
{
    hub.list({{"model.safetensors", weights}});
    hub.route(QStringLiteral("/owner/repo/resolve/main/model.safetensors"), Route{200, weights, -1, false, false, 2});
    HubClient client(base.path(), hub.endpoint());
    std::stop_source stop;
    QByteArray onDisk;
    auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {},
                                        [&](sorvin::DownloadProgress p) {
                                            if (p.fraction <= 0.0 || stop.stop_requested())
                                                return;
                                            onDisk = readFile(folder() + "/model.safetensors.incomplete");
                                            stop.request_stop();
                                        },
                                        stop.get_token()));
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(onDisk.isEmpty());
    EXPECT_TRUE(weights.startsWith(onDisk));
}

TEST_F(HubClientTest, BoundsTheListing)
{
    listDefault();
    const qint64 listingBytes =
        QJsonDocument(QJsonObject{{"siblings", QJsonArray{FakeHub::sibling("config.json", config)}}}).toJson().size();
    struct Case {
        const char *name;
        ListingLimits limits;
    } cases[] = {
        {"more bytes than allowed", {listingBytes, 100}},
        {"more entries than allowed", {kMaxListingBytes, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HubOptions options;
        options.listing = c.limits;
        HubClient client(base.path(), hub.endpoint(), nullptr, options);
        auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {QStringLiteral("config.json")}));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, int(HubFailure::Kind::unusable)) << result.error().description.toStdString();
        EXPECT_EQ(hub.hits("/owner/repo/resolve/main/config.json"), 0);
    }
    // Within the limits the same listing is read.
    HubClient client(base.path(), hub.endpoint(), nullptr, HubOptions{{kMaxListingBytes, 5}});
    EXPECT_TRUE(await(client.listFiles(QStringLiteral("owner/repo"))).ok());
}

// A link planted in the model folder is refused and nothing outside the folder is written.
TEST(HubLinks, RefusesALinkWhereAFileOrFolderIsExpected)
{
    const QByteArray config = "{\"model_type\":\"qwen3\"}";
    struct Case {
        const char *name;
        const char *link;    // inside <base>/models
        bool toFolder;       // the link points at the outside folder, else at a file in it
    } cases[] = {
        {"a link as a listed file", "owner/repo/config.json", false},
        {"a link as the temporary file", "owner/repo/config.json.incomplete", false},
        {"a link as a listed file's folder", "owner/repo/sub", true},
        {"a link as the repository's folder", "owner/repo", true},
        {"a link as the owner's folder", "owner", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString outside = dir.path() + "/outside";
        writeFile(outside + "/victim.json", "{\"mine\":1}");
        const QString link = dir.path() + "/base/models/" + c.link;
        QDir().mkpath(QFileInfo(link).absolutePath());
        ASSERT_TRUE(QFile::link(c.toFolder ? outside : outside + "/victim.json", link));
        FakeHub server;
        server.list({{"config.json", config}, {"sub/extra.json", "{}"}});
        HubClient client(dir.path() + "/base", server.endpoint());
        auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {}));
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().description.contains(QLatin1String("symbolic link"))) << result.error().description.toStdString();
        EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"victim.json"});
        EXPECT_EQ(readFile(outside + "/victim.json"), "{\"mine\":1}");
    }
    // Without a link the same listing lands, its subfolder made on the way.
    QTemporaryDir dir;
    FakeHub server;
    server.list({{"config.json", config}, {"sub/extra.json", "{}"}});
    HubClient client(dir.path() + "/base", server.endpoint());
    auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {}));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(readFile(dir.path() + "/base/models/owner/repo/sub/extra.json"), "{}");
}

// A server that keeps the connection alive with a trickle is given up with a clear error.
TEST_F(HubClientTest, GivesUpATransferThatStaysTooSlow)
{
    listDefault();
    HubOptions options;
    options.minimumBytesPerSecond = 2000;
    options.slowTransferWindow = std::chrono::milliseconds(100);
    for (const QString path : {QStringLiteral("/api/models/owner/repo/revision/main"),
                               QStringLiteral("/owner/repo/resolve/main/config.json")}) {
        SCOPED_TRACE(path.toStdString());
        FakeHub server;
        server.list({{"config.json", config}});
        server.route(path, Route{200, path.contains(QLatin1String("api")) ? QByteArray(4000, ' ') : config, -1, false, false, 5});
        HubClient client(base.path(), server.endpoint(), nullptr, options);
        auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {}));
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().description.contains(QLatin1String("too slow to finish"))) << result.error().description.toStdString();
        EXPECT_FALSE(QFile::exists(folder() + "/config.json"));
    }
}

TEST_F(HubClientTest, ResumesWhatAnEarlierTryLeft)
{
    const QString file = QStringLiteral("/owner/repo/resolve/main/model.safetensors");
    struct Case {
        const char *name;
        QByteArray partial;  // the temporary file before the try
        bool honourRange;
        bool ok;
        QByteArray askedRange;
    } cases[] = {
        {"the server sends the rest", weights.left(100000), true, true, "bytes=100000-"},
        {"the server ignores the range", weights.left(100000), false, true, "bytes=100000-"},
        {"the part on disk was damaged", QByteArray(100000, 'x'), true, false, "bytes=100000-"},
        {"the part on disk is longer than the file", weights + "x", true, true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        FakeHub server;
        server.list({{"model.safetensors", weights}});
        server.route(file, Route{200, weights, -1, false, c.honourRange});
        writeFile(dir.path() + "/models/owner/repo/model.safetensors.incomplete", c.partial);
        std::vector<double> progress;
        HubClient client(dir.path(), server.endpoint());
        auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {},
                                            [&](sorvin::DownloadProgress p) { progress.push_back(p.fraction); }));
        EXPECT_EQ(result.ok(), c.ok);
        EXPECT_EQ(server.lastRange(file), c.askedRange);
        EXPECT_EQ(readFile(dir.path() + "/models/owner/repo/model.safetensors"), c.ok ? weights : QByteArray());
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
        if (c.ok)
            EXPECT_EQ(progress.back(), 1.0);
    }
}

TEST_F(HubClientTest, ACutTransferIsResumedAtTheNextTry)
{
    const QString file = QStringLiteral("/owner/repo/resolve/main/model.safetensors");
    hub.list({{"model.safetensors", weights}});
    hub.route(file, Route{200, weights, 120000, false, true});
    HubClient client(base.path(), hub.endpoint());
    EXPECT_FALSE(await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {})).ok());
    const QStringList left = leftovers(base.path());
    ASSERT_EQ(left.size(), 1);
    const qint64 kept = QFileInfo(left.front()).size();
    ASSERT_GT(kept, 0);

    hub.route(file, Route{200, weights, -1, false, true});
    auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {}));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(hub.lastRange(file), "bytes=" + QByteArray::number(kept) + "-");
    EXPECT_EQ(readFile(folder() + "/model.safetensors"), weights);
}

// A temporary file goes once nothing has written it for a week, however many starts come in
// between: counting starts lost a broken-off download at the second start after the break.
// One of a file the listing no longer names goes at the next snapshot.
TEST_F(HubClientTest, IncompleteFilesGoOnlyWhenUnwrittenForAWeek)
{
    const QString old = folder() + "/old.safetensors.incomplete";
    const QString recent = folder() + "/recent.safetensors.incomplete";
    writeFile(old, "x");
    writeFile(recent, "x");
    const QDateTime now = QDateTime::currentDateTime();
    setModified(old, now.addDays(-8));
    setModified(recent, now.addDays(-6));
    for (int start = 0; start < 3; ++start)
        removeAbandonedDownloads(base.path(), std::chrono::system_clock::now());
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(recent));
    removeAbandonedDownloads(base.path(), std::chrono::system_clock::now() + std::chrono::hours(24 * 2));
    EXPECT_FALSE(QFile::exists(recent));

    listDefault();
    writeFile(folder() + "/gone.bin.incomplete", "x");
    HubClient client(base.path(), hub.endpoint());
    ASSERT_TRUE(await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {QStringLiteral("config.json")})).ok());
    EXPECT_TRUE(leftovers(base.path()).isEmpty());
}

// A FIFO where the temporary file goes held the event loop's thread for good at the first write
// (window, key and SIGTERM dead); a socket or a device is no place for a model either.
TEST_F(HubClientTest, RefusesAFifoWhereAFileGoesWithoutWaitingOnIt)
{
    hub.list({{"model.safetensors", weights}, {"config.json", config}});
    for (const QString &name : {QStringLiteral("model.safetensors.incomplete"), QStringLiteral("config.json")}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir dir;
        const QString path = dir.path() + "/models/owner/repo/" + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        HubClient client(dir.path(), hub.endpoint());
        auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {}));
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().description.contains(QLatin1String("not a regular file")))
            << result.error().description.toStdString();
    }
    // Opening by name refuses one as well, for reading and for writing.
    QTemporaryDir dir;
    const QString fifo = dir.path() + "/f";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto opened = ModelFolder::open(dir.path(), {});
    ASSERT_TRUE(opened.ok());
    EXPECT_FALSE(ModelFolder::openForWriting(opened.value().descriptor(), QStringLiteral("f"), true).ok());
    EXPECT_FALSE(ModelFolder::openForReading(opened.value().descriptor(), QStringLiteral("f")).ok());
}

// The flush of a finished file (a second or more for gigabytes) froze the key and the pill when
// it ran on the event loop's thread.
TEST_F(HubClientTest, FlushesFinishedFilesOffTheEventLoopsThread)
{
    hub.list({{"config.json", config}, {"model.safetensors", weights}});
    HubOptions options;
    std::vector<QThread *> threads;
    std::mutex mutex;
    bool failing = false;
    options.syncToDisk = [&](int) {
        std::lock_guard lock(mutex);
        threads.push_back(QThread::currentThread());
        return !failing;
    };
    HubClient client(base.path(), hub.endpoint(), nullptr, options);
    ASSERT_TRUE(await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {})).ok());
    ASSERT_EQ(threads.size(), 2u);
    for (QThread *t : threads)
        EXPECT_NE(t, QThread::currentThread());

    failing = true;
    QTemporaryDir other;
    HubClient failingClient(other.path(), hub.endpoint(), nullptr, options);
    auto result = await(failingClient.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {}));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().description.contains(QLatin1String("to disk"))) << result.error().description.toStdString();
    EXPECT_FALSE(QFile::exists(other.path() + "/models/owner/repo/config.json"));
}

// A disk that filled up during a download said only "Could not write model.safetensors to disk.":
// the user is told the disk is full and how much the model still needs, and what was written is
// kept for the next try, which goes on from it once there is room.
TEST_F(HubClientTest, AFullDiskSaysSoAndHowMuchIsStillNeeded)
{
    listDefault();
    const QStringList globs{QStringLiteral("*.json"), QStringLiteral("*.safetensors")};
    // Room for the whole model at the start; at the first write another program fills the disk
    // but for 100,000 bytes of the weights.
    qint64 room = config.size() + weights.size() + tokenizer.size();
    bool filledUp = false;
    HubOptions options;
    options.freeBytes = [&](const QString &) -> std::optional<qint64> { return room; };
    options.writeToDisk = [&](int fd, QByteArrayView data) {
        if (!std::exchange(filledUp, true))
            room = config.size() + 100000;
        const qint64 fits = std::min<qint64>(room, data.size());
        if (fits > 0 && ::write(fd, data.data(), std::size_t(fits)) != fits)
            return EIO;
        room -= fits;
        return fits < data.size() ? ENOSPC : 0;
    };
    HubClient client(base.path(), hub.endpoint(), nullptr, options);
    auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), globs));
    ASSERT_FALSE(result.ok());
    const qint64 needed = weights.size() - 100000 + tokenizer.size();
    EXPECT_EQ(result.error().description,
              QStringLiteral("The disk is full: model.safetensors could not be written. The model needs %1 more to "
                             "finish, and %2 is free in %3.")
                  .arg(sizeText(needed), sizeText(0), folder()));
    EXPECT_EQ(readFile(folder() + "/model.safetensors.incomplete"), weights.left(100000));

    room = 1 << 30;  // the user made room
    ASSERT_TRUE(await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), globs)).ok());
    EXPECT_EQ(hub.lastRange(QStringLiteral("/owner/repo/resolve/main/model.safetensors")), QByteArray("bytes=100000-"));
    EXPECT_EQ(readFile(folder() + "/model.safetensors"), weights);
    EXPECT_EQ(readFile(folder() + "/tokenizer.json"), tokenizer);

    // A flush the full disk refused: nothing of that file can be trusted, so all of it is needed.
    QTemporaryDir other;
    HubOptions flushing;
    flushing.freeBytes = [](const QString &) -> std::optional<qint64> { return std::nullopt; };  // not known
    flushing.syncToDisk = [](int) {
        errno = ENOSPC;
        return false;
    };
    HubClient refused(other.path(), hub.endpoint(), nullptr, flushing);
    auto flushed = await(refused.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), globs));
    ASSERT_FALSE(flushed.ok());
    EXPECT_TRUE(flushed.error().description.startsWith(
        QStringLiteral("The disk is full: config.json could not be written. The model needs %1 more")
            .arg(sizeText(config.size() + weights.size() + tokenizer.size()))))
        << flushed.error().description.toStdString();
    EXPECT_TRUE(flushed.error().description.endsWith(QStringLiteral(" to finish in %1.").arg(other.path() + "/models/owner/repo")))
        << flushed.error().description.toStdString();
    EXPECT_TRUE(leftovers(other.path()).isEmpty());
}

TEST_F(HubClientTest, ChecksTheFreeSpaceBeforeTheFirstByte)
{
    listDefault();
    writeFile(folder() + "/model.safetensors.incomplete", weights.left(1000));  // counts as there already
    const qint64 needed = config.size() + weights.size() - 1000 + tokenizer.size();
    QString askedFor;
    HubOptions options;
    options.freeBytes = [&](const QString &path) -> std::optional<qint64> {
        askedFor = path;
        return needed - 1;
    };
    HubClient client(base.path(), hub.endpoint(), nullptr, options);
    const QStringList globs{QStringLiteral("*.json"), QStringLiteral("*.safetensors")};
    auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), globs));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().description.contains(QStringLiteral("needs %1 more").arg(sizeText(needed))))
        << result.error().description.toStdString();
    EXPECT_EQ(askedFor, folder());
    for (const char *path : {"config.json", "model.safetensors", "tokenizer.json"})
        EXPECT_EQ(hub.hits(QStringLiteral("/owner/repo/resolve/main/") + path), 0) << path;

    options.freeBytes = [&](const QString &) -> std::optional<qint64> { return needed; };
    HubClient roomy(base.path(), hub.endpoint(), nullptr, options);
    EXPECT_TRUE(await(roomy.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), globs)).ok());
}
