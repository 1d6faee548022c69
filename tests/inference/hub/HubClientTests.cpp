// The hub client against a small HTTP server on 127.0.0.1 serving a fake repository.

#include "inference/hub/HubClient.h"
#include "inference/hub/FakeHub.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <map>
#include <optional>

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
    const QByteArray weights = bytes(300000, 3);
    const QByteArray tokenizer = bytes(5000, 9);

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
}

TEST_F(HubClientTest, SnapshotFillsTheModelFolderWithProgressUpToOne)
{
    listDefault();
    HubClient client(base.path(), hub.endpoint());
    EXPECT_EQ(client.localLocation(QStringLiteral("owner/repo")), folder());
    std::vector<double> progress;
    auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"),
                                                 {QStringLiteral("*.json"), QStringLiteral("*.safetensors")},
                                                 [&](double p) { progress.push_back(p); }));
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
    auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"),
                                                 {QStringLiteral("*.json"), QStringLiteral("*.safetensors")}));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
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
        const char *expect;
    } cases[] = {
        {"cut transfer", true, false, "incomplete"},
        {"wrong checksum", false, true, "checksum"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        FakeHub server;
        std::map<QString, QString> overrides;
        if (c.badHash)
            overrides["model.safetensors"] = QString(64, QLatin1Char('0'));
        server.list({{"model.safetensors", weights}}, true, overrides);
        if (c.cut)
            server.route(QStringLiteral("/owner/repo/resolve/main/model.safetensors"), Route{200, weights.left(5000)});
        HubClient client(dir.path(), server.endpoint());
        auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {}));
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().description.contains(QLatin1String(c.expect))) << result.error().description.toStdString();
        EXPECT_FALSE(QFile::exists(dir.path() + "/models/owner/repo/model.safetensors"));
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
}

TEST_F(HubClientTest, RefusesHostilePathsAndRepositoryIds)
{
    for (const char *path : {"../evil.json", "/etc/evil.json", "a/../../evil.json", "a\\..\\evil.json", "a//b.json",
                             "./config.json"}) {
        SCOPED_TRACE(path);
        FakeHub server;
        server.list({{QString::fromUtf8(path), "boom"}});
        QTemporaryDir dir;
        HubClient client(dir.path() + "/base", server.endpoint());
        auto result = await(client.snapshot(QStringLiteral("owner/repo"), QStringLiteral("main"), {}));
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().description.contains(QLatin1String("unsafe"))) << result.error().description.toStdString();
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
                                                 [&](double p) {
                                                     if (p > 0.0)
                                                         stop.request_stop();  // the first bytes arrived
                                                 },
                                                 stop.get_token()));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().description.contains(QLatin1String("cancelled")));
    EXPECT_FALSE(QFile::exists(folder() + "/model.safetensors"));
    EXPECT_TRUE(leftovers(base.path()).isEmpty());
}

TEST_F(HubClientTest, HttpErrorsAreReported)
{
    HubClient client(base.path(), hub.endpoint());  // nothing routed: 404
    auto result = await(client.listFiles(QStringLiteral("owner/missing")));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().description.contains(QLatin1String("HTTP 404"))) << result.error().description.toStdString();
}
