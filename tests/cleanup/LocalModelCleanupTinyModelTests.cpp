// test-libs: sorvin_inference_adapters sorvin_inference_lm sorvin_cleanup sorvin_pipeline sorvin_platform Qt6::Network
// The clean pass and the download on the real runtime, with the tiny generated Qwen3 model.

#include "cleanup/LocalModelCleanupService.h"

#include "inference/hub/FakeHub.h"
#include "inference/adapters/InferenceLocalModelRuntime.h"
#include "support/LogCapture.h"
#include "support/VirtualClock.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvin;

namespace {

const QStringList kFixtureFiles{"config.json", "model.safetensors", "tokenizer.json", "tokenizer_config.json"};

QString fixtureFolder()
{
    return QStringLiteral(SORVIN_SOURCE_DIR "/tests/fixtures/inference/tiny-qwen3");
}

QByteArray fixture(const QString &name)
{
    QFile f(QDir(fixtureFolder()).filePath(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return f.readAll();
}

class NoLanguage final : public LanguageRecognizer {
public:
    std::optional<QString> dominantLanguage(const QString &, const Hints &) const override { return QString("und"); }
};

template <class T>
T finish(const Task<T> &task, int maxMilliseconds = 60000)
{
    EXPECT_TRUE(test::spinUntil([&] { return task.isDone(); }, maxMilliseconds));
    return task.result();
}

long reusedCount(const QString &line)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^cleanup pass: (\d+) prompt tokens \((\d+) reused\), )"
                                                           R"(\d+ generated, prefill \d+ ms, decode \d+ ms$)"));
    const auto match = pattern.match(line);
    EXPECT_TRUE(match.hasMatch()) << line.toStdString();
    return match.hasMatch() ? match.captured(2).toLong() : -1;
}

class LocalModelCleanupTinyModelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(base.isValid()); }

    test::VirtualClock clock;
    QTemporaryDir base;
    NoLanguage language;
};

TEST_F(LocalModelCleanupTinyModelTest, SecondPassReusesThePromptPrefix)
{
    InferenceLocalModelRuntime runtime;
    const QString folder = runtime.localLocation(base.path(), QStringLiteral("mlx-community/Qwen3-4B-4bit"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString &name : kFixtureFiles)
        ASSERT_TRUE(QFile::copy(QDir(fixtureFolder()).filePath(name), QDir(folder).filePath(name)));

    LocalModelCleanupService service(runtime, language, base.path());
    ASSERT_TRUE(service.isDownloaded.get());
    test::LogCapture logs;
    PromptBuilder builder;
    const QString text = QStringLiteral("so um we meet at noon tomorrow");
    const CleanupResult first = finish(service.clean(text, builder, 600));
    EXPECT_TRUE(service.isResident());
    EXPECT_EQ(runtime.bufferCacheLimit(), LocalModelCleanupService::bufferCacheLimit);
    const CleanupResult second = finish(service.clean(text, builder, 600));
    // The tiny model's words are noise: whatever the guard decides, the text is never lost.
    for (const CleanupResult &r : {first, second})
        EXPECT_FALSE(r.text.trimmed().isEmpty());

    const QStringList lines = logs.messages(QStringLiteral("cleanup"));
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(reusedCount(lines[0]), 0);
    EXPECT_GT(reusedCount(lines[1]), 0);

    auto answer = finish(service.complete(QStringLiteral("Which term is meant by 'cube nettys'?"), 24, [] { return false; }));
    EXPECT_TRUE(answer.has_value());
    service.deleteModel();
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_FALSE(service.isResident());
}

TEST_F(LocalModelCleanupTinyModelTest, DownloadsFromTheConfiguredHubIntoTheModelFolder)
{
    sorvin::testing::FakeHub hub;
    QJsonArray siblings;
    for (const QString &name : kFixtureFiles) {
        const QByteArray content = fixture(name);
        siblings.append(sorvin::testing::FakeHub::sibling(name, content));
        hub.route(QStringLiteral("/mlx-community/Qwen3-4B-4bit/resolve/main/") + name, sorvin::testing::Route{200, content});
    }
    siblings.append(sorvin::testing::FakeHub::sibling(QStringLiteral("README.md"), "hello"));
    const QJsonObject listing{{"id", "mlx-community/Qwen3-4B-4bit"}, {"siblings", siblings}};
    hub.route(QStringLiteral("/api/models/mlx-community/Qwen3-4B-4bit/revision/main"),
              sorvin::testing::Route{200, QJsonDocument(listing).toJson(QJsonDocument::Compact)});

    InferenceLocalModelRuntime runtime(hub.endpoint());
    LocalModelCleanupService service(runtime, language, base.path());
    EXPECT_FALSE(service.isDownloaded.get());
    finish(service.download());
    EXPECT_FALSE(service.lastError.get()) << service.lastError.get().value_or(QString()).toStdString();
    EXPECT_FALSE(service.downloadProgress.get());
    EXPECT_TRUE(service.isDownloaded.get());
    EXPECT_TRUE(service.isResident());
    EXPECT_EQ(hub.hits(QStringLiteral("/mlx-community/Qwen3-4B-4bit/resolve/main/README.md")), 0);
    EXPECT_TRUE(QFile::exists(service.modelDirectory() + QStringLiteral("/model.safetensors")));
}

TEST_F(LocalModelCleanupTinyModelTest, AnUnusableFolderIsALoadErrorNotAResidentModel)
{
    InferenceLocalModelRuntime runtime;
    const QString folder = runtime.localLocation(base.path(), QStringLiteral("mlx-community/Qwen3-4B-4bit"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString &name : {QStringLiteral("config.json"), QStringLiteral("tokenizer.json"), QStringLiteral("model.safetensors")}) {
        QFile f(QDir(folder).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    LocalModelCleanupService service(runtime, language, base.path());
    ASSERT_TRUE(service.isDownloaded.get());
    auto loaded = finish(service.load());
    EXPECT_FALSE(loaded.ok());
    ASSERT_TRUE(service.lastError.get());
    EXPECT_TRUE(service.lastError.get()->startsWith(QLatin1String("Could not load the Qwen3 4B model: ")));
    EXPECT_FALSE(service.isResident());
}

}  // namespace
