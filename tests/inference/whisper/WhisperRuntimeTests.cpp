// The Whisper runtime against the tiny model of tools/make_tiny_whisper.py and the outputs its
// NumPy reference computed.
#include "inference/whisper/TinyWhisper.h"
#include "inference/whisper/WhisperDecoding.h"
#include "support/FixtureFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace sorvin::inference::whisper;

namespace {

// Compares each stage of the Whisper runtime with stored reference numbers, then checks the rules
// around it: fallback, windowing, tokenizing and refusal of bad files. A generated signal goes
// through the log-mel features, the encoder and the decoder, and the tests compare the output at
// each of these points. The WhisperRuntime tests share one transcriber with float weights, loaded
// once for the suite, while the other tests load what they need themselves. Sample count, token
// lists and probabilities come from expected.json, and larger arrays from raw float files beside
// it.
const fs::path fixtures = fs::path(SORVIN_SOURCE_DIR) / "tests/fixtures/whisper";
const fs::path modelFolder = fixtures / "tiny-model";

// Takes the file as raw floats in the machine's own byte order, with no header. Bytes beyond a
// whole number of floats are dropped, so 10 bytes give 2 floats, and a file that cannot be opened
// gives an empty vector.
std::vector<float> readFloats(const std::string &name)
{
    std::ifstream in(fixtures / name, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

const nlohmann::json &expected()
{
    // Parsed on the first call and kept for the whole run, so the returned reference stays valid.
    // A missing or malformed file makes the parse throw.
    static const nlohmann::json json = [] {
        std::ifstream in(fixtures / "expected.json");
        return nlohmann::json::parse(in);
    }();
    return json;
}

// The service's warm-up signal (a 180 Hz tone in noise), the reference's input.
std::vector<float> testSignal(int count)
{
    std::vector<float> out(static_cast<std::size_t>(count));
    uint32_t state = 12345;
    for (int j = 0; j < count; ++j) {
        const float tone = float(std::sin(2.0 * j * M_PI * 180.0 / 16000.0));
        // The multiplication wraps at 32 bits, which unsigned arithmetic defines, so the noise is
        // the same on every run. The seed, the constants and the order of the steps must stay as
        // they are, or the input no longer matches the stored outputs.
        state = state * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly. Dividing by 2^24 gives 0
        // up to but not including 1, and the shift and scale turn that into noise from -0.05 to
        // 0.05 around a tone of amplitude 0.2.
        const float noise = (float(state >> 8) / 16777216.0f - 0.5f) * 0.1f;
        out[std::size_t(j)] = tone * 0.2f + noise;
    }
    return out;
}

// Allows a single attempt per window: no fallbacks, and no threshold that could reject or silence
// the attempt. The tokens then depend only on the model and the blank rule, which is what the
// reference recorded. Tests that need another limit change their own copy.
DecodingOptions referenceOptions(bool suppressBlank)
{
    DecodingOptions o;
    o.language = "sv";
    o.sampleLength = expected()["greedy_cap"].get<int>();
    o.maxFallbacks = 0;
    o.suppressBlank = suppressBlank;
    o.compressionRatioThreshold.reset();
    o.logProbThreshold.reset();
    o.firstTokenLogProbThreshold.reset();
    o.noSpeechThreshold.reset();
    return o;
}

class WhisperRuntime : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The reference's arithmetic on float weights; int8 rounding has its own test.
        auto loaded = WhisperTranscriber::load(modelFolder.string(), WeightPrecision::Float);
        ASSERT_TRUE(loaded.ok()) << loaded.error().description.toStdString();
        // The suite takes ownership as a raw pointer, because the static member must outlive each
        // test object. TearDownTestSuite is the matching delete.
        transcriber = std::move(loaded).value().release();
    }
    static void TearDownTestSuite()
    {
        // Deleting null does nothing, so this also holds when the load failed and the pointer was
        // never set.
        delete transcriber;
        transcriber = nullptr;
    }
    // Shared by all the tests of the suite. They pass their options with each call, so one test's
    // settings do not carry over to the next.
    static WhisperTranscriber *transcriber;
};
WhisperTranscriber *WhisperRuntime::transcriber = nullptr;

}  // namespace

TEST(WhisperLogMel, MatchesTheReferenceFeatures)
{
    const auto samples = testSignal(expected()["samples"].get<int>());
    LogMelSpectrogram mel(80);
    std::vector<float> features;
    mel.compute(samples.data(), int64_t(samples.size()), features);
    // The features are always a full window, 80 bands of 3000 frames or 240000 values, however
    // short the signal is. The index arithmetic below relies on this.
    ASSERT_EQ(features.size(), std::size_t(80 * LogMelSpectrogram::frames));

    const auto first = readFloats("mel_first200.f32");  // [80, 200]
    double worst = 0.0;
    // Both arrays are stored band by band but with different row lengths, 3000 here and 200 in the
    // file. Band 2, frame 5 is therefore element 6005 of the features and 405 of the reference.
    for (int m = 0; m < 80; ++m)
        for (int t = 0; t < 200; ++t)
            worst = std::max(worst, std::abs(double(features[std::size_t(m * 3000 + t)]) - first[std::size_t(m * 200 + t)]));
    EXPECT_LT(worst, 1e-3);

    // The silent rest of the window (clamped to 8 below the peak) too, frame by frame.
    const auto sums = readFloats("mel_frame_sums.f32");
    // The stored file has one sum over the 80 bands for each frame, which covers the full window
    // without storing all of it. The tolerance is wider than above because 80 rounding errors add
    // up.
    for (int t = 0; t < LogMelSpectrogram::frames; ++t) {
        double sum = 0.0;
        for (int m = 0; m < 80; ++m)
            sum += features[std::size_t(m * 3000 + t)];
        ASSERT_NEAR(sum, sums[std::size_t(t)], 2e-2) << "frame " << t;
    }
}

TEST(WhisperLogMel, LongInputUsesOnlyOneWindow)
{
    LogMelSpectrogram mel(80);
    // One second more than a window holds. The extra samples must be left out, not add frames,
    // since the encoder takes a fixed number of them.
    std::vector<float> loud(std::size_t(LogMelSpectrogram::windowSamples) + 16000, 0.0f);
    std::vector<float> features;
    mel.compute(loud.data(), int64_t(loud.size()), features);
    EXPECT_EQ(features.size(), std::size_t(80 * LogMelSpectrogram::frames));
    // All silence: every value sits at the floor.
    EXPECT_FLOAT_EQ(*std::min_element(features.begin(), features.end()),
                    *std::max_element(features.begin(), features.end()));
}

TEST_F(WhisperRuntime, EncoderMatchesTheReference)
{
    const auto samples = testSignal(expected()["samples"].get<int>());
    LogMelSpectrogram mel(80);
    std::vector<float> features, encoded;
    mel.compute(samples.data(), int64_t(samples.size()), features);
    transcriber->model().encode(features.data(), encoded);
    const int d = transcriber->model().config().dModel;
    // The encoder halves the time axis, so 3000 feature frames become 1500 rows of the model's
    // width.
    ASSERT_EQ(encoded.size(), std::size_t(1500 * d));
    const auto rows = readFloats("encoder_every10th.f32");  // rows 0, 10, 20, ...
    ASSERT_EQ(rows.size(), std::size_t(150 * d));
    double worst = 0.0;
    // Stored row r is encoder row 10 * r: for r = 3 the comparison starts at element 30 * d of the
    // output and 3 * d of the file. The largest difference over all the sampled rows decides the
    // test.
    for (int r = 0; r < 150; ++r)
        for (int i = 0; i < d; ++i)
            worst = std::max(worst, std::abs(double(encoded[std::size_t(r * 10 * d + i)]) - rows[std::size_t(r * d + i)]));
    EXPECT_LT(worst, 2e-3);
}

TEST_F(WhisperRuntime, GreedyDecodingGivesTheReferenceTokens)
{
    const auto samples = testSignal(expected()["samples"].get<int>());
    struct Case {
        bool suppressBlank;
        const char *key;
    };
    // The same signal is decoded with and without the blank rule, each against its own token list.
    // The no-speech probability is expected to be the same in both, so the blank rule must not
    // affect it.
    for (const Case c : {Case{true, "tokens"}, Case{false, "tokens_without_blank_suppression"}}) {
        auto result = transcriber->transcribe(samples, referenceOptions(c.suppressBlank));
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.value().tokens, expected()[c.key].get<std::vector<int>>()) << c.key;
        EXPECT_NEAR(result.value().noSpeechProb, expected()["no_speech_prob"].get<double>(), 1e-6);
        // With one attempt and one window, each loop yields one token, so the counts agree.
        // Fallbacks would break this, since the loops of a rejected attempt are counted too.
        EXPECT_EQ(result.value().timings.decodingLoops, int(result.value().tokens.size()));
        EXPECT_GT(result.value().timings.encoderSeconds, 0.0);
    }
}

TEST_F(WhisperRuntime, FirstStepLogitsMatchTheReference)
{
    const auto samples = testSignal(expected()["samples"].get<int>());
    LogMelSpectrogram mel(80);
    std::vector<float> features, encoded;
    mel.compute(samples.data(), int64_t(samples.size()), features);
    transcriber->model().encode(features.data(), encoded);
    WhisperModel::DecoderState state;
    // Prepares the decoder state from the encoder output, so it has to come before the first
    // decode call with that state.
    transcriber->model().beginDecoding(encoded, state);
    auto prefix = transcriber->prefixTokens(referenceOptions(true));
    ASSERT_TRUE(prefix.ok());
    std::vector<float> logits;
    transcriber->model().decode(state, prefix.value().data(), int(prefix.value().size()), {3}, logits);
    const auto reference = readFloats("first_step_logits.f32");
    ASSERT_EQ(logits.size(), reference.size());
    int compared = 0;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        // A suppressed token holds a huge negative number in the reference, while the logits from
        // decode are raw, so comparing the two would fail for no reason.
        if (reference[i] < -1e29f)
            continue;  // suppressed in the reference
        EXPECT_NEAR(logits[i], reference[i], 2e-3) << "token " << i;
        ++compared;
    }
    // Guards the skip above: a reference in which nearly everything was suppressed would otherwise
    // pass with hardly a value compared.
    EXPECT_GT(compared, 300);
}

// Weights rounded to int8 at load: the encoder and the first logits stay within about 1 % of
// the reference, far from what a misplaced row or a wrong scale gives.
TEST(WhisperInt8, EncoderAndLogitsStayCloseToTheReference)
{
    // No precision is passed, so this load uses the default int8 weights, unlike the suite's
    // shared transcriber, which asks for float.
    auto loaded = WhisperTranscriber::load(modelFolder.string());
    ASSERT_TRUE(loaded.ok()) << loaded.error().description.toStdString();
    const WhisperModel &model = loaded.value()->model();
    const auto samples = testSignal(expected()["samples"].get<int>());
    LogMelSpectrogram mel(80);
    std::vector<float> features, encoded;
    mel.compute(samples.data(), int64_t(samples.size()), features);
    model.encode(features.data(), encoded);
    const int d = model.config().dModel;
    const auto rows = readFloats("encoder_every10th.f32");
    std::vector<float> sampled;
    // Picks encoder rows 0, 10, 20 up to 1490, so that the result lines up with the rows in the
    // file.
    for (int r = 0; r < 150; ++r)
        sampled.insert(sampled.end(), encoded.begin() + r * 10 * d, encoded.begin() + (r * 10 + 1) * d);
    // The root of the squared error divided by the squared size of the reference, so one bound
    // suits values of any scale. For a wanted {3, 4} and a result {3, 4.1} it is sqrt(0.01 / 25) =
    // 0.02, exactly the limit used below. Reference entries under the floor count in neither sum.
    auto relativeError = [](const std::vector<float> &got, const std::vector<float> &want, float floor) {
        double err = 0, norm = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            if (want[i] < floor)
                continue;
            err += double(got[i] - want[i]) * (got[i] - want[i]);
            norm += double(want[i]) * want[i];
        }
        return std::sqrt(err / norm);
    };
    EXPECT_LT(relativeError(sampled, rows, -1e30f), 2e-2);

    WhisperModel::DecoderState state;
    model.beginDecoding(encoded, state);
    auto prefix = loaded.value()->prefixTokens(referenceOptions(true));
    ASSERT_TRUE(prefix.ok());
    std::vector<float> logits;
    model.decode(state, prefix.value().data(), int(prefix.value().size()), {3}, logits);
    EXPECT_LT(relativeError(logits, readFloats("first_step_logits.f32"), -1e29f), 2e-2);  // suppressed ones left out
}

TEST_F(WhisperRuntime, EachThirtySecondWindowIsDecodedInTurn)
{
    DecodingOptions o = referenceOptions(true);
    o.sampleLength = 2;
    struct Case {
        std::size_t samples;
        int windows;
    };
    // Pins the window boundaries: no samples give no window and an empty but successful result,
    // 480000 samples fill exactly one, and a single sample more opens a second. Each window adds
    // its two tokens, so 480001 samples give 4 tokens and 4 loops.
    for (const Case c : {Case{0, 0}, Case{16000, 1}, Case{480000, 1}, Case{480001, 2}, Case{31 * 16000, 2}}) {
        auto signal = testSignal(int(c.samples));
        auto result = transcriber->transcribe(signal, o);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.value().tokens.size(), std::size_t(2 * c.windows)) << c.samples;
        EXPECT_EQ(result.value().timings.decodingLoops, 2 * c.windows) << c.samples;
    }
}

TEST_F(WhisperRuntime, AnUnmetThresholdFallsBackOnceAtTheRaisedTemperature)
{
    DecodingOptions o = referenceOptions(true);
    o.sampleLength = 3;
    o.maxFallbacks = 1;
    // A log probability is never above 0, so the average always misses this threshold and every
    // attempt asks for a fallback.
    o.logProbThreshold = 1.0f;  // no attempt can reach it
    auto result = transcriber->transcribe(testSignal(16000), o);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().timings.fallbacks, 1);
    // Two attempts of 3 tokens each: the rejected one is counted as well. The result is still a
    // success, because once the fallbacks are used up the last attempt stands.
    EXPECT_EQ(result.value().timings.decodingLoops, 6);
}

TEST_F(WhisperRuntime, AnUnknownLanguageIsAnError)
{
    DecodingOptions o = referenceOptions(true);
    o.language = "xx";
    auto result = transcriber->transcribe(testSignal(1600), o);
    ASSERT_FALSE(result.ok());
    // The message has to contain the language code that was asked for, so that a wrong setting can
    // be told from a broken model.
    EXPECT_NE(result.error().description.indexOf("xx"), -1);
}

TEST(WhisperDecodingRules, JudgeAttempt)
{
    DecodingOptions o;  // the transcription thresholds: 2.4, -1.0, -1.5, 0.6
    struct Case {
        const char *name;
        double compression, avgLogProb, firstLogProb, noSpeech;
        bool needsFallback, silent;
    };
    // Each of the first four rows crosses at most one limit, so a failure points to one rule. The
    // last two show that a high no-speech probability needs an unsure text beside it to mean
    // silence: 0.9 with an average of -1.2 is silent and cancels the fallback, while 0.9 with -0.3
    // is kept as text.
    const Case cases[] = {
        {"confident text", 1.5, -0.3, -0.2, 0.01, false, false},
        {"repetitive text", 3.0, -0.3, -0.2, 0.01, true, false},
        {"unsure text", 1.5, -1.2, -0.2, 0.01, true, false},
        {"unsure first token", 1.5, -0.3, -1.6, 0.01, true, false},
        {"silence, text unsure", 1.5, -1.2, -0.2, 0.9, false, true},
        {"no-speech high but text confident", 1.5, -0.3, -0.2, 0.9, false, false},
    };
    for (const Case &c : cases) {
        WindowAttempt a;
        a.tokens = {1};
        a.compressionRatio = c.compression;
        a.avgLogProb = c.avgLogProb;
        a.firstTokenLogProb = c.firstLogProb;
        a.noSpeechProb = c.noSpeech;
        const auto v = judgeAttempt(a, o);
        EXPECT_EQ(v.needsFallback, c.needsFallback) << c.name;
        EXPECT_EQ(v.silent, c.silent) << c.name;
    }
    // The warm-up leaves every threshold unset: nothing ever falls back.
    DecodingOptions warmUp;
    warmUp.compressionRatioThreshold.reset();
    warmUp.logProbThreshold.reset();
    warmUp.firstTokenLogProbThreshold.reset();
    warmUp.noSpeechThreshold.reset();
    // Far beyond the usual limits for repetition, confidence and silence, so it would be rejected
    // or called silent if an unset threshold were still replaced by a default.
    WindowAttempt bad;
    bad.compressionRatio = 9.0;
    bad.avgLogProb = -9.0;
    bad.noSpeechProb = 1.0;
    EXPECT_FALSE(judgeAttempt(bad, warmUp).needsFallback);
    EXPECT_FALSE(judgeAttempt(bad, warmUp).silent);
}

TEST(WhisperDecodingRules, CompressionRatioFlagsRepetition)
{
    // Twenty copies of one phrase compress to very little and push the ratio over the 2.4 limit,
    // while a short ordinary sentence stays below it. Empty text gives 0, so it never looks
    // repetitive.
    std::string repeated;
    for (int i = 0; i < 20; ++i)
        repeated += "och sedan ";
    EXPECT_GT(compressionRatio(repeated), 2.4);
    EXPECT_LT(compressionRatio("Hej, det här är ett kort besked."), 2.4);
    EXPECT_EQ(compressionRatio(""), 0.0);
}

TEST(WhisperTokenizer, EncodesLikeTheReferenceAndDecodesBack)
{
    auto tok = WhisperTokenizer::load((modelFolder / "tokenizer.json").string());
    ASSERT_TRUE(tok.ok());
    for (const auto &[text, ids] : expected()["encode_examples"].items()) {
        EXPECT_EQ(tok.value().encode(text), ids.get<std::vector<int>>()) << text;
        EXPECT_EQ(tok.value().decode(tok.value().encode(text)), text);
    }
    // Double spaces, a line break, letters outside ASCII, digits and apostrophes must all come
    // back unchanged, since the decoded text is the user's text.
    const std::string sentence = "Hej och välkommen!  Mötet\nbörjar 10:30, don't you 'know'?";
    EXPECT_EQ(tok.value().decode(tok.value().encode(sentence)), sentence);
}

TEST(WhisperTokenizer, KnowsTheSpecialTokensAndSkipsThemInText)
{
    auto loaded = WhisperTokenizer::load((modelFolder / "tokenizer.json").string());
    ASSERT_TRUE(loaded.ok());
    const auto &tok = loaded.value();
    EXPECT_EQ(tok.tokenId("<|startoftranscript|>"), tok.startOfTranscript());
    EXPECT_TRUE(tok.languageToken("sv").has_value());
    EXPECT_FALSE(tok.languageToken("xx").has_value());
    EXPECT_GE(tok.noSpeech(), 0);  // "<|nocaptions|>" in this vocabulary
    const auto word = tok.encode(" och");
    // The steering tokens come before the word and the end token after it. One list then shows
    // both modes: skipping leaves just the word with its leading space, and not skipping spells
    // out every tag in order.
    std::vector<int> ids = {tok.startOfTranscript(), *tok.languageToken("sv"), tok.transcribe(), tok.noTimestamps()};
    ids.insert(ids.end(), word.begin(), word.end());
    ids.push_back(tok.endOfText());
    EXPECT_EQ(tok.decode(ids, true), " och");
    EXPECT_EQ(tok.decode(ids, false), "<|startoftranscript|><|sv|><|transcribe|><|notimestamps|> och<|endoftext|>");
}

// A tokenizer file that lists the steering tokens as plain vocabulary (no added tokens) still
// keeps them, and timestamps, out of the text and out of what decoding may choose.
TEST(WhisperTokenizer, TagsListedAsPlainVocabularyAreStillNeverText)
{
    std::ifstream in(modelFolder / "tokenizer.json");
    auto json = nlohmann::json::parse(in);
    int next = 0;
    // Moves each added token into the plain vocabulary under its old id and tracks the highest
    // one, so the timestamp added below gets an id that no moved token has. The list is erased
    // only after the loop has read it.
    for (const auto &a : json["added_tokens"]) {
        json["model"]["vocab"][a["content"].get<std::string>()] = a["id"];
        next = std::max(next, a["id"].get<int>() + 1);
    }
    json["model"]["vocab"]["<|0.00|>"] = next;
    json.erase("added_tokens");
    auto loaded = WhisperTokenizer::fromJson(json.dump());
    ASSERT_TRUE(loaded.ok()) << loaded.error().description.toStdString();
    const auto &tok = loaded.value();
    const int timestamp = *tok.tokenId("<|0.00|>");
    EXPECT_TRUE(tok.isSpecial(tok.translate()));
    EXPECT_TRUE(tok.isSpecial(timestamp));
    std::vector<int> ids = {tok.translate(), timestamp};
    const auto word = tok.encode(" och");
    ids.insert(ids.end(), word.begin(), word.end());
    ids.push_back(tok.endOfText());
    EXPECT_EQ(tok.decode(ids, true), " och");
}

// Fields of the wrong type once threw out of the readers.
TEST(WhisperLoading, ConfigsAndTokenizersFuzzingFoundAreRefused)
{
    // Each stored input must come back as an error result. An exception would escape the loop and
    // fail the test as well.
    for (const auto &[name, json] : sorvin::test::fixtureFiles("fuzz/whisper_config"))
        EXPECT_FALSE(WhisperConfig::fromJson(json).ok()) << name;
    for (const auto &[name, json] : sorvin::test::fixtureFiles("fuzz/whisper_tokenizer"))
        EXPECT_FALSE(WhisperTokenizer::fromJson(json).ok()) << name;
}

TEST(WhisperLoading, BadFilesGiveErrorsThatNameTheProblem)
{
    // The process id keeps test processes that run at the same time out of each other's folder.
    // The weights and tokenizer are good copies, so just the config differs between the cases.
    const fs::path dir = fs::temp_directory_path() / ("whisper-load-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(modelFolder / "model.safetensors", dir / "model.safetensors", fs::copy_options::overwrite_existing);
    fs::copy_file(modelFolder / "tokenizer.json", dir / "tokenizer.json", fs::copy_options::overwrite_existing);
    std::ifstream in(modelFolder / "config.json");
    const auto config = nlohmann::json::parse(in);

    struct Case {
        const char *name;
        std::function<void(nlohmann::json &)> edit;
        const char *mentions;
    };
    const Case cases[] = {
        {"more layers than stored", [](nlohmann::json &c) { c["encoder_layers"] = 3; }, "model.encoder.layers.2"},
        {"another width", [](nlohmann::json &c) { c["d_model"] = 128; c["encoder_attention_heads"] = 4; }, "shape"},
        {"missing field", [](nlohmann::json &c) { c.erase("decoder_layers"); }, "decoder_layers"},
        {"other activation", [](nlohmann::json &c) { c["activation_function"] = "relu"; }, "relu"},
    };
    for (const Case &c : cases) {
        auto edited = config;
        // Edits a fresh copy, so the cases do not build on one another. The first asks for three
        // encoder layers, and the error must name layer 2, the first one the weights lack.
        c.edit(edited);
        // The temporary stream closes at the end of this statement, so the whole file is on disk
        // before the load reads it.
        std::ofstream(dir / "config.json") << edited.dump();
        auto loaded = WhisperTranscriber::load(dir.string());
        ASSERT_FALSE(loaded.ok()) << c.name;
        EXPECT_NE(loaded.error().description.indexOf(c.mentions), -1)
            << c.name << ": " << loaded.error().description.toStdString();
    }
    fs::remove(dir / "config.json");
    EXPECT_FALSE(WhisperTranscriber::load(dir.string()).ok());
    fs::remove_all(dir);
}

// Weights that are not numbers made every logit NaN: the decoder sampled the same control
// token at every step (224 × U+0004, Ctrl+D in a terminal) and that was pasted; rounded to int8,
// such weights silently became zeros and gave random text. Now a weight rounded to int8 fails the
// load, naming it, and values that are not numbers anywhere else fail the transcription with the
// reason, whether the encoder or the decoder computes them.
TEST(WhisperDamagedWeights, WeightsThatAreNotNumbersNeverGiveText)
{
    const struct {
        const char *name;
        const char *tensor;
        float value;
        bool all;
        bool int8LoadRefused;  // a weight the int8 form rounds
    } cases[] = {
        {"NaN in a decoder layer", "model.decoder.layers.0.fc1.weight", std::nanf(""), true, true},
        {"one infinite value in the encoder", "model.encoder.layers.0.fc1.bias", std::numeric_limits<float>::infinity(),
         false, false},
    };
    const fs::path dir = fs::temp_directory_path() / ("whisper-damaged-" + std::to_string(::getpid()));
    for (const auto &c : cases) {
        // Writes the model into the same folder for each case, with the chosen value in one
        // tensor: in all of its elements or in a single one.
        writeChangedWhisper(dir, sorvin::inference::settingWeights(c.tensor, c.value, c.all));
        for (const WeightPrecision precision : {WeightPrecision::Int8, WeightPrecision::Float}) {
            SCOPED_TRACE(std::string(c.name) + ", " + weightPrecisionName(precision));
            auto loaded = WhisperTranscriber::load(dir.string(), precision);
            // The fc1 weight is rounded to int8, so the damage is found at load and there is
            // nothing to transcribe. The bias stays float in both precisions, so that model loads
            // and must fail later, during transcription.
            if (precision == WeightPrecision::Int8 && c.int8LoadRefused) {
                ASSERT_FALSE(loaded.ok());
                EXPECT_EQ(loaded.error().description.toStdString(),
                          std::string("Whisper model: ") + c.tensor + " holds values that are not numbers: the weights are damaged");
                continue;
            }
            ASSERT_TRUE(loaded.ok()) << loaded.error().description.toStdString();
            const auto result = loaded.value()->transcribe(testSignal(16000), referenceOptions(true));
            ASSERT_FALSE(result.ok()) << result.value().text;
            EXPECT_EQ(result.error().code, kModelNotNumbersCode);
            EXPECT_EQ(result.error().description, modelNotNumbersError().description);
        }
    }
    fs::remove_all(dir);
}
