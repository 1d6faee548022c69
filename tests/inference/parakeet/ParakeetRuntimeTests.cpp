// The runtime against outputs of an independent NumPy reference (tools/make_tiny_parakeet.py) for
// a tiny model in the real file layout.
#include "TinyParakeet.h"

#include "inference/parakeet/MelFrontEnd.h"
#include "support/FixtureFiles.h"

#include <functional>
#include <limits>

namespace sorvin::inference::parakeet {
namespace {


TEST_F(TinyParakeet, VocabularyAndTimingComeFromTheModelFiles)
{
    const ParakeetConfig &c = s_model->config();
    EXPECT_EQ(c.joint.vocabulary.size(), 30u);
    EXPECT_EQ(c.joint.vocabulary[4], "\xE2\x96\x81hello");
    EXPECT_EQ(c.blank(), 30);
    EXPECT_DOUBLE_EQ(c.frameDuration(), 0.08);
    EXPECT_EQ(s_model->jointOutputs(), 31 + 5);
}

// Against the reference's NeMo front end: N / hop valid frames (the centred transform's last one
// is masked, left out of the mean and standard deviation and not encoded), also where N is a
// multiple of the hop and just short of or past one.
TEST_F(TinyParakeet, LogMelFeaturesMatchTheReference)
{
    const std::vector<float> audio = tensor("audio");
    const MelFrontEnd frontEnd(s_model->config().preprocessor);
    struct Case {
        int64_t samples;
        std::string tensor;
    };
    const std::vector<Case> cases = {
        {int64_t(audio.size()), "features"}, {1600, "features_1600"}, {1759, "features_1759"}, {1761, "features_1761"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.samples);
        const std::vector<float> features = frontEnd.compute(audio.data(), c.samples);
        EXPECT_EQ(int64_t(features.size()) / 128, c.samples / 160);
        EXPECT_EQ(frontEnd.frameCount(c.samples), c.samples / 160);
        expectClose(features, tensor(c.tensor), 2e-3f);
    }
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

// A long recording is encoded in windows, each normalised over the recording up to its end;
// token times stay relative to the start of the recording.
TEST_F(TinyParakeet, LongRecordingsAreEncodedInWindowsWithGlobalTimes)
{
    const std::vector<float> audio = tensor("long_audio");
    const json &windows = s_json["long_windows"];
    // The reference's windows: each regular one kept as soon as its frames are whole.
    const TranscriberConfiguration configuration{16000, windows[0].get<int64_t>(), windows[1].get<int64_t>(),
                                                 windows[2].get<int64_t>(), 0};

    const MelFrontEnd frontEnd(s_model->config().preprocessor);
    const std::vector<float> mel = frontEnd.logMel(audio.data(), int64_t(audio.size()));
    const int64_t melFrames = int64_t(mel.size()) / 128, d = 32;
    const int64_t frames = s_model->config().encoderFrames(melFrames);
    const auto plan = configuration.windowPlan().windows(melFrames / 8, frames);
    ASSERT_GT(plan.size(), 2u);
    std::vector<float> encoded;
    for (const EncoderWindow &w : plan) {
        const int64_t end = std::min(melFrames, w.end * 8);
        FeatureStatistics statistics(s_model->config().preprocessor);
        for (int64_t t = 0; t < end; ++t)
            statistics.add(mel.data() + t * 128);
        std::vector<float> features(static_cast<std::size_t>((end - w.begin * 8) * 128));
        statistics.normalise(mel.data() + w.begin * 8 * 128, end - w.begin * 8, features.data());
        const std::vector<float> y = s_model->encode(features.data(), end - w.begin * 8);
        encoded.insert(encoded.end(), y.begin() + (w.coreBegin - w.begin) * d, y.begin() + (w.coreEnd - w.begin) * d);
    }
    expectClose(encoded, tensor("long_encoder"), 2e-3f);

    Transcriber transcriber(configuration);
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
    writeChangedModel(dir, json::parse(readText(kFixtures + "/config.json")), [](const std::string &, std::vector<float> &) {});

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

    Transcriber wrongRate(TranscriberConfiguration{44100});
    EXPECT_FALSE(wrongRate.initialize(s_model).ok());
}

// Numbers beyond an int, or fractions where counts belong, were converted without a check.
TEST(ParakeetConfigReading, ConfigsFuzzingFoundAreRefused)
{
    for (const auto &[name, json] : sorvin::test::fixtureFiles("fuzz/parakeet_config"))
        EXPECT_FALSE(ParakeetConfig::parse(json).ok()) << name;
}

// Recordings shorter than a hop have no frame and no text; nothing divides by zero.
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
        if (n < 160)
            EXPECT_EQ(result.value().text, "") << n;
    }
}

class ChangedModel : public TinyParakeet {
protected:
    void TearDown() override { fs::remove_all(m_dir); }
    Result<TranscriptionResult> transcribe(const json &config,
                                           const std::function<void(const std::string &, std::vector<float> &)> &change,
                                           const std::vector<float> &audio)
    {
        writeChangedModel(m_dir, config, change);
        auto model = ParakeetModel::load(m_dir.string(), LoadOptions{false});
        if (!model)
            return model.error();
        Transcriber transcriber;
        if (Status s = transcriber.initialize(model.value()); !s)
            return s.error();
        auto state = transcriber.makeDecoderState(transcriber.decoderLayerCount());
        if (!state)
            return state.error();
        return transcriber.transcribe(audio, state.value());
    }
    fs::path m_dir = fs::temp_directory_path() / ("sorvin-parakeet-changed-" + std::to_string(::getpid()));
};

// A joint that never moves on and never answers blank, with a config that lets a frame give
// tokens without end: decoding still ends, with at most the capped tokens per frame.
TEST_F(ChangedModel, DecodingEndsWhenTheJointNeverMovesOn)
{
    json config = json::parse(readText(kFixtures + "/config.json"));
    config["decoding"]["durations"] = {0, 0, 0, 0, 0};
    config["decoding"]["greedy"]["max_symbols"] = 2147483647;
    const int blank = 30;
    const auto result = transcribe(config, [&](const std::string &name, std::vector<float> &v) {
        if (name == "joint.joint_net.2.bias")
            v[std::size_t(blank)] = -1e30f;
    }, std::vector<float>(16000, 0.1f));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    const int64_t frames = ParakeetConfig::parse(config.dump()).value().encoderFrames(1 + 16000 / 160);
    EXPECT_GT(result.value().tokenTimings->size(), 0u);
    EXPECT_LE(int64_t(result.value().tokenTimings->size()), frames * kMaxSymbolsPerFrame);
}

// Weights that are not numbers made every logit NaN: the decoder answered "<unk>" at every step,
// which is no text, and the dictation ended as if nothing had been said. The load now refuses
// such weights wherever it reads them (rounded to int8 they would silently become zeros), naming
// them, so the model is known damaged before any dictation; those it maps as they are in the file
// fail the transcription with the reason, in one pass and in a stream alike.
TEST_F(ChangedModel, WeightsThatAreNotNumbersAreRefusedOrFailTheTranscription)
{
    const struct {
        const char *name;
        const char *tensor;
        float value;
        bool all;
        bool int8;
        bool refusedAtLoad;
    } cases[] = {
        {"NaN in the joint network", "joint.joint_net.2.weight", std::nanf(""), true, false, true},
        {"one infinite encoder weight, as in the file", "encoder.layers.0.feed_forward1.linear1.weight",
         std::numeric_limits<float>::infinity(), false, false, false},
        {"the same weight rounded to int8", "encoder.layers.0.feed_forward1.linear1.weight",
         std::numeric_limits<float>::infinity(), false, true, true},
    };
    const json config = json::parse(readText(kFixtures + "/config.json"));
    const std::vector<float> audio = tensor("audio");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeChangedModel(m_dir, config, settingWeights(c.tensor, c.value, c.all));
        auto model = ParakeetModel::load(m_dir.string(), LoadOptions{c.int8});
        if (c.refusedAtLoad) {
            ASSERT_FALSE(model.ok());
            EXPECT_EQ(model.error().description.toStdString(),
                      std::string("The Parakeet model weights are not usable: \"") + c.tensor +
                          "\" holds values that are not numbers: the weights are damaged");
            fs::remove_all(m_dir);
            continue;
        }
        ASSERT_TRUE(model.ok()) << model.error().description.toStdString();
        Transcriber transcriber;
        ASSERT_TRUE(transcriber.initialize(model.value()).ok());
        auto state = transcriber.makeDecoderState(transcriber.decoderLayerCount());
        ASSERT_TRUE(state.ok());
        const auto result = transcriber.transcribe(audio, state.value());
        ASSERT_FALSE(result.ok()) << result.value().text;
        EXPECT_EQ(result.error().code, kModelNotNumbersCode);
        EXPECT_EQ(result.error().description, modelNotNumbersError().description);

        auto stream = transcriber.startStream(state.value());
        ASSERT_TRUE(stream.ok());
        stream.value()->append(audio.data(), int64_t(audio.size()));
        const auto streamed = stream.value()->finish(state.value());
        ASSERT_FALSE(streamed.ok());
        EXPECT_EQ(streamed.error().code, kModelNotNumbersCode);
        fs::remove_all(m_dir);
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
        // Sizes are checked before anything is allocated for them.
        {"absurd prediction layers", [](json &c) { c["decoder"]["prednet"]["pred_rnn_layers"] = 2147483647; },
         "pred_rnn_layers"},
        {"absurd encoder layers", [](json &c) { c["encoder"]["n_layers"] = 1000000; }, "n_layers"},
        {"absurd transform", [](json &c) { c["preprocessor"]["n_fft"] = 1 << 30; }, "n_fft"},
        {"prediction layers the weights lack", [](json &c) { c["decoder"]["prednet"]["pred_rnn_layers"] = 8; },
         "lstm.2."},
        {"fewer encoder layers than the weights", [](json &c) { c["encoder"]["n_layers"] = 1; }, "n_layers is 1"},
        {"a frame's tokens capped, not refused",
         [](json &c) { c["decoding"]["greedy"]["max_symbols"] = 2147483647; }, ""},
    };
    for (const Case &c : cases) {
        json config = m_config;
        c.change(config);
        const std::string error = load(config);
        if (*c.reason == '\0')
            EXPECT_EQ(error, "") << c.what;
        else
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
