// The runtime against outputs of an independent NumPy reference (tools/make_tiny_parakeet.py) for
// a tiny model in the real file layout.
#include "inference/core/Safetensors.h"
#include "inference/parakeet/MelFrontEnd.h"
#include "inference/parakeet/ParakeetModel.h"
#include "inference/parakeet/Transcriber.h"
#include "support/FixtureFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sorvin::inference::parakeet {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kFixtures = std::string(SORVIN_SOURCE_DIR) + "/tests/fixtures/parakeet";

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TinyParakeet : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The reference's arithmetic in the file's precision; int8 rounding has its own test.
        auto model = ParakeetModel::load(kFixtures, LoadOptions{false});
        ASSERT_TRUE(model.ok()) << model.error().description.toStdString();
        s_model = model.value();
        auto expected = SafetensorsFile::open(kFixtures + "/expected.safetensors");
        ASSERT_TRUE(expected.ok());
        s_expected = expected.value();
        s_json = json::parse(readText(kFixtures + "/expected.json"));
    }
    static void TearDownTestSuite()
    {
        s_model.reset();
        s_expected.reset();
    }

    static std::vector<float> tensor(const std::string &name)
    {
        const TensorView *t = s_expected->find(name);
        EXPECT_NE(t, nullptr) << name;
        return t ? toFloat(*t) : std::vector<float>{};
    }

    static void expectClose(const std::vector<float> &actual, const std::vector<float> &expected, float tolerance)
    {
        ASSERT_EQ(actual.size(), expected.size());
        float worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < actual.size(); ++i) {
            const float diff = std::fabs(actual[i] - expected[i]);
            if (!(diff <= worst)) {
                worst = diff;
                at = i;
            }
        }
        EXPECT_LE(worst, tolerance) << "at " << at << ": " << actual[at] << " vs " << expected[at];
    }

    // Root-mean-square error over the reference's norm.
    static void expectRelativelyClose(const std::vector<float> &actual, const std::vector<float> &expected,
                                      double tolerance)
    {
        ASSERT_EQ(actual.size(), expected.size());
        double err = 0, norm = 0;
        for (std::size_t i = 0; i < actual.size(); ++i) {
            err += double(actual[i] - expected[i]) * (actual[i] - expected[i]);
            norm += double(expected[i]) * expected[i];
        }
        EXPECT_LT(std::sqrt(err / norm), tolerance);
    }

    static void expectTokens(const std::vector<TokenTiming> &tokens, const json &expected)
    {
        ASSERT_EQ(tokens.size(), expected.size());
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const json &e = expected[i];
            EXPECT_EQ(tokens[i].tokenId, e["id"].get<int>()) << "token " << i;
            EXPECT_EQ(tokens[i].token, e["text"].get<std::string>()) << "token " << i;
            EXPECT_NEAR(tokens[i].startTime, e["start"].get<double>(), 1e-9) << "token " << i;
            EXPECT_NEAR(tokens[i].endTime, e["end"].get<double>(), 1e-9) << "token " << i;
            EXPECT_NEAR(tokens[i].confidence, e["confidence"].get<double>(), 1e-3) << "token " << i;
        }
    }

    static std::shared_ptr<const ParakeetModel> s_model;
    static std::shared_ptr<SafetensorsFile> s_expected;
    static json s_json;
};

std::shared_ptr<const ParakeetModel> TinyParakeet::s_model;
std::shared_ptr<SafetensorsFile> TinyParakeet::s_expected;
json TinyParakeet::s_json;

TEST_F(TinyParakeet, VocabularyAndTimingComeFromTheModelFiles)
{
    const ParakeetConfig &c = s_model->config();
    EXPECT_EQ(c.joint.vocabulary.size(), 30u);
    EXPECT_EQ(c.joint.vocabulary[4], "\xE2\x96\x81hello");
    EXPECT_EQ(c.blank(), 30);
    EXPECT_DOUBLE_EQ(c.frameDuration(), 0.08);
    EXPECT_EQ(s_model->jointOutputs(), 31 + 5);
}

TEST_F(TinyParakeet, LogMelFeaturesMatchTheReference)
{
    const std::vector<float> audio = tensor("audio");
    const MelFrontEnd frontEnd(s_model->config().preprocessor);
    expectClose(frontEnd.compute(audio.data(), int64_t(audio.size())), tensor("features"), 2e-3f);
}

TEST_F(TinyParakeet, EncoderOutputMatchesTheReference)
{
    const std::vector<float> features = tensor("features");
    const int64_t frames = int64_t(features.size()) / 128;
    expectClose(s_model->encode(features.data(), frames), tensor("encoder"), 2e-3f);
}

// Matrices rounded to int8 at load: the encoder stays within about 1 % of the reference, far
// from what wrong weights or a misplaced row give.
TEST_F(TinyParakeet, Int8WeightsKeepTheEncoderCloseToTheReference)
{
    auto model = ParakeetModel::load(kFixtures);
    ASSERT_TRUE(model.ok()) << model.error().description.toStdString();
    const std::vector<float> features = tensor("features");
    expectRelativelyClose(model.value()->encode(features.data(), int64_t(features.size()) / 128), tensor("encoder"),
                          2e-2);
}

TEST_F(TinyParakeet, GreedyTdtDecodingGivesTheReferenceTokensAndDurations)
{
    const std::vector<float> encoded = tensor("encoder");
    auto transcriber = Transcriber();
    ASSERT_TRUE(transcriber.initialize(s_model).ok());
    auto state = transcriber.makeDecoderState(transcriber.decoderLayerCount());
    ASSERT_TRUE(state.ok());
    const auto tokens = greedyDecode(*s_model, encoded.data(), int64_t(encoded.size()) / 32, state.value());
    expectTokens(tokens, s_json["tokens"]);
    EXPECT_EQ(state.value().lastToken, tokens.back().tokenId);
}

TEST_F(TinyParakeet, TranscribesARecordingEndToEnd)
{
    Transcriber transcriber;
    ASSERT_TRUE(transcriber.initialize(s_model).ok());
    auto state = transcriber.makeDecoderState(transcriber.decoderLayerCount());
    ASSERT_TRUE(state.ok());
    const auto result = transcriber.transcribe(tensor("audio"), state.value());
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(result.value().text, s_json["text"].get<std::string>());
    ASSERT_TRUE(result.value().tokenTimings.has_value());
    expectTokens(*result.value().tokenTimings, s_json["tokens"]);
}

// A long recording is encoded in windows; token times stay relative to the start of the recording.
TEST_F(TinyParakeet, LongRecordingsAreEncodedInWindowsWithGlobalTimes)
{
    const std::vector<float> audio = tensor("long_audio");
    const MelFrontEnd frontEnd(s_model->config().preprocessor);
    const std::vector<float> features = frontEnd.compute(audio.data(), int64_t(audio.size()));
    const int64_t core = s_json["long_chunk"][0].get<int64_t>(), context = s_json["long_chunk"][1].get<int64_t>();
    expectClose(s_model->encodeChunked(features.data(), int64_t(features.size()) / 128, core, context),
                tensor("long_encoder"), 2e-3f);

    Transcriber transcriber(TranscriberConfiguration{16000, core, context});
    ASSERT_TRUE(transcriber.initialize(s_model).ok());
    auto state = transcriber.makeDecoderState(transcriber.decoderLayerCount());
    ASSERT_TRUE(state.ok());
    const auto result = transcriber.transcribe(audio, state.value());
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().text, s_json["long_text"].get<std::string>());
    expectTokens(*result.value().tokenTimings, s_json["long_tokens"]);
    EXPECT_GT(result.value().tokenTimings->back().startTime, 5.0);
}

// Published float32 weights: matrices are either used as they are or rounded to int8 at load.
// The fixture's matrices hold bfloat16 values, so the float way must reproduce the reference and
// the int8 way come as close as from the bfloat16 file.
TEST_F(TinyParakeet, Float32WeightsLoadEitherWay)
{
    const fs::path dir = fs::temp_directory_path() / ("sorvin-parakeet-f32-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(kFixtures + "/config.json", dir / "config.json", fs::copy_options::overwrite_existing);
    auto source = SafetensorsFile::open(kFixtures + "/model.safetensors");
    ASSERT_TRUE(source.ok());
    json header = json::object();
    std::string data;
    for (const std::string &name : source.value()->names()) {
        const std::vector<float> values = toFloat(*source.value()->find(name));
        header[name] = {{"dtype", "F32"},
                        {"shape", source.value()->find(name)->shape},
                        {"data_offsets", {data.size(), data.size() + values.size() * 4}}};
        data.append(reinterpret_cast<const char *>(values.data()), values.size() * 4);
    }
    const std::string text = header.dump();
    const uint64_t length = text.size();
    std::ofstream out(dir / "model.safetensors", std::ios::binary);
    out.write(reinterpret_cast<const char *>(&length), 8);
    out << text << data;
    out.close();

    const std::vector<float> features = tensor("features");
    for (bool int8 : {true, false}) {
        auto model = ParakeetModel::load(dir.string(), LoadOptions{int8});
        ASSERT_TRUE(model.ok()) << model.error().description.toStdString();
        const auto encoded = model.value()->encode(features.data(), int64_t(features.size()) / 128);
        if (int8)
            expectRelativelyClose(encoded, tensor("encoder"), 2e-2);
        else
            expectClose(encoded, tensor("encoder"), 2e-3f);
    }
    fs::remove_all(dir);
}

TEST_F(TinyParakeet, TranscriberRefusesWhatItCannotServe)
{
    Transcriber idle;
    DecoderState none;
    EXPECT_FALSE(idle.makeDecoderState(2).ok());
    EXPECT_FALSE(idle.transcribe({0.1f}, none).ok());

    Transcriber transcriber;
    ASSERT_TRUE(transcriber.initialize(s_model).ok());
    EXPECT_FALSE(transcriber.makeDecoderState(3).ok());
    EXPECT_FALSE(transcriber.transcribe({0.1f, 0.2f}, none).ok());

    auto state = transcriber.makeDecoderState(2);
    ASSERT_TRUE(state.ok());
    EXPECT_FALSE(transcriber.transcribe({0.1f, std::nanf(""), 0.2f}, state.value()).ok());
    const auto empty = transcriber.transcribe({}, state.value());
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value().text, "");
    EXPECT_TRUE(empty.value().tokenTimings->empty());

    Transcriber wrongRate(TranscriberConfiguration{44100, 750, 64});
    EXPECT_FALSE(wrongRate.initialize(s_model).ok());
}

// Numbers beyond an int, or fractions where counts belong, were converted without a check.
TEST(ParakeetConfigReading, ConfigsFuzzingFoundAreRefused)
{
    for (const auto &[name, json] : sorvin::test::fixtureFiles("fuzz/parakeet_config"))
        EXPECT_FALSE(ParakeetConfig::parse(json).ok()) << name;
}

// Recordings of a few samples still have one frame; nothing divides by zero.
TEST_F(TinyParakeet, VeryShortRecordingsTranscribeWithoutFailing)
{
    Transcriber transcriber;
    ASSERT_TRUE(transcriber.initialize(s_model).ok());
    for (std::size_t n : {1u, 159u, 160u, 1300u}) {
        auto state = transcriber.makeDecoderState(2);
        ASSERT_TRUE(state.ok());
        const auto result = transcriber.transcribe(std::vector<float>(n, 0.25f), state.value());
        ASSERT_TRUE(result.ok()) << n;
        for (const auto &t : *result.value().tokenTimings)
            EXPECT_TRUE(std::isfinite(t.confidence)) << n;
    }
}

class BrokenModelFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("sorvin-parakeet-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        fs::copy_file(kFixtures + "/model.safetensors", m_dir / "model.safetensors");
        m_config = json::parse(readText(kFixtures + "/config.json"));
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string load(const json &config)
    {
        std::ofstream(m_dir / "config.json") << config.dump();
        auto model = ParakeetModel::load(m_dir.string());
        return model.ok() ? std::string() : model.error().description.toStdString();
    }
    fs::path m_dir;
    json m_config;
};

TEST_F(BrokenModelFolder, ConfigurationsThatCannotRunAreRefusedWithAReason)
{
    struct Case {
        const char *what;
        std::function<void(json &)> change;
        const char *reason;
    };
    const std::vector<Case> cases = {
        {"local attention", [](json &c) { c["encoder"]["self_attention_model"] = "rel_pos_local_attn"; }, "rel_pos"},
        {"other subsampling", [](json &c) { c["encoder"]["subsampling"] = "striding"; }, "dw_striding"},
        {"plain transducer", [](json &c) { c["decoding"]["model_type"] = "rnnt"; }, "TDT"},
        {"no vocabulary", [](json &c) { c["joint"]["vocabulary"] = json::array(); }, "vocabulary"},
        {"heads do not divide", [](json &c) { c["encoder"]["n_heads"] = 5; }, "encoder"},
        {"unknown activation", [](json &c) { c["joint"]["jointnet"]["activation"] = "gelu"; }, "activation"},
        {"missing section", [](json &c) { c.erase("joint"); }, "not usable"},
        {"wider model than the weights", [](json &c) { c["encoder"]["d_model"] = 64; }, "shape"},
    };
    for (const Case &c : cases) {
        json config = m_config;
        c.change(config);
        const std::string error = load(config);
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
    EXPECT_EQ(load(m_config), "");
}

TEST_F(BrokenModelFolder, AMissingTensorIsNamed)
{
    json config = m_config;
    config["encoder"]["n_layers"] = 3;
    EXPECT_NE(load(config).find("encoder.layers.2."), std::string::npos);
}

TEST(ParakeetModelFolder, OnlyACompleteSetExists)
{
    const fs::path dir = fs::temp_directory_path() / ("sorvin-parakeet-set-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    EXPECT_EQ(defaultModelFolder("/base"), "/base/models/mlx-community/parakeet-tdt-0.6b-v3");
    EXPECT_FALSE(modelsExist(dir.string()));
    fs::create_directories(dir);
    std::ofstream(dir / "config.json") << "{}";
    EXPECT_FALSE(modelsExist(dir.string()));
    std::ofstream(dir / "model.safetensors").flush();  // empty: an interrupted transfer
    EXPECT_FALSE(modelsExist(dir.string()));
    std::ofstream(dir / "model.safetensors") << "12345678";
    EXPECT_TRUE(modelsExist(dir.string()));
    EXPECT_EQ(modelBytesOnDisk(dir.string()), 10u);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace sorvin::inference::parakeet
