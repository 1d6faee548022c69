// Loading the model through the factory: from a folder without the network, and from a hub
// repository that is first brought into the hub client's folder.

#include "inference/core/Cpu.h"
#include "inference/hub/FakeHub.h"
#include "inference/lm/ModelFactory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace sorvin::inference;
using namespace sorvin::inference::lm;
using sorvin::testing::await;
using sorvin::testing::FakeHub;

namespace {

const QString kFolder = QStringLiteral(SORVIN_SOURCE_DIR "/tests/fixtures/inference/tiny-qwen3");

// The reference's greedy tokens are exact on the float kernels (the int8 ones drift on this model).
std::vector<int32_t> greedyOf(ModelContainer &c, const std::string &user, int n)
{
    setKernelLevelCap(KernelLevel::Scalar);
    auto tokens = c.perform([&](ModelContext &ctx) {
        GenerateParameters p;
        p.maxTokens = n;
        p.temperature = 0.0f;
        auto caches = ctx.newCaches();
        auto it = ctx.makeIterator(ctx.prepareUser(user).tokens, caches, p);
        return ctx.generate(it.value(), p, nullptr).value().tokens;
    });
    setKernelLevelCap(KernelLevel::Avx512Vnni);
    return tokens;
}

}  // namespace

TEST(ModelFactory, LoadsFromTheHubIntoTheClientsFolderThenFromThatFolderOffline)
{
    std::ifstream in((kFolder + "/expected.json").toStdString());
    const auto expected = nlohmann::json::parse(in)["generation"][0];
    QTemporaryDir base;

    std::vector<std::pair<QString, QByteArray>> files;
    for (const char *name : {"config.json", "model.safetensors", "tokenizer.json", "tokenizer_config.json"}) {
        QFile f(kFolder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        files.emplace_back(QString::fromLatin1(name), f.readAll());
    }
    files.emplace_back(QStringLiteral("README.md"), "not fetched");
    std::vector<double> progress;
    {
        FakeHub server;
        server.list(files);
        hub::HubClient client(base.path(), server.endpoint());
        ModelConfiguration config = ModelConfiguration::qwen3_4b_4bit();
        config.id = "owner/repo";
        auto loaded = await(ModelFactory::shared().loadContainer(client, config, [&](sorvin::DownloadProgress p) { progress.push_back(p.fraction); }));
        ASSERT_TRUE(loaded.ok()) << loaded.error().description.toStdString();
        EXPECT_EQ(greedyOf(*loaded.value(), expected["user"], 6),
                  std::vector<int32_t>(expected["greedy"].begin(), expected["greedy"].begin() + 6));
        EXPECT_FALSE(QFile::exists(base.path() + "/models/owner/repo/README.md"));
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 1.0);
    }

    // The server is gone: a configuration naming the folder still loads.
    hub::HubClient offline(base.path(), QUrl(QStringLiteral("http://127.0.0.1:9")));
    ModelConfiguration local = ModelConfiguration::qwen3_4b_4bit();
    local.directory = offline.localLocation(QStringLiteral("owner/repo")).toStdString();
    auto again = await(ModelFactory::shared().loadContainer(offline, local));
    ASSERT_TRUE(again.ok()) << again.error().description.toStdString();
    EXPECT_EQ(greedyOf(*again.value(), expected["user"], 3),
              std::vector<int32_t>(expected["greedy"].begin(), expected["greedy"].begin() + 3));

    // An incomplete folder is an error, not a crash.
    QFile::remove(QString::fromStdString(local.directory) + "/tokenizer.json");
    EXPECT_FALSE(await(ModelFactory::shared().loadContainer(offline, local)).ok());
}
