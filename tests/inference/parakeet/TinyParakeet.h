/*
 * Loads a small model and its stored expected outputs once per test suite, and gives tests helpers
 * to compare results with them. Fixtures deriving from the class here inherit the loading, so
 * their tests read the same static model, tensors and JSON. Tests that need other weights or
 * another configuration write a changed copy into a folder of their own and load that instead.
 */
#pragma once

// The tiny model of tests/fixtures/parakeet and the outputs of an independent NumPy reference
// (tools/make_tiny_parakeet.py) for it.
#include "inference/ChangedWeights.h"
#include "inference/core/Safetensors.h"
#include "inference/parakeet/ParakeetModel.h"
#include "inference/parakeet/Transcriber.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace sorvin::inference::parakeet {

namespace fs = std::filesystem;
using nlohmann::json;

inline const std::string kFixtures = std::string(SORVIN_SOURCE_DIR) + "/tests/fixtures/parakeet";

inline std::string readText(const std::string &path)
{
    // Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string,
    // which then fails in json::parse.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The fixture's tensors as float32, each changed as `change` says, into `dir` with `config`.
inline void writeChangedModel(const fs::path &dir, const json &config,
                              const std::function<void(const std::string &name, std::vector<float> &values)> &change)
{
    fs::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the configuration is fully
    // written before a caller loads the folder.
    std::ofstream(dir / "config.json") << config.dump();
    writeChangedWeights(kFixtures + "/model.safetensors", dir / "model.safetensors", change);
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
        // Static members would otherwise keep the model in memory until the program exits; the
        // next suite using this fixture loads its own.
        s_model.reset();
        s_expected.reset();
    }

    static std::vector<float> tensor(const std::string &name)
    {
        const TensorView *t = s_expected->find(name);
        EXPECT_NE(t, nullptr) << name;
        // ASSERT_NE cannot be used in a function that returns a value, so a missing name is
        // recorded as a failure and an empty vector returned.
        return t ? toFloat(*t) : std::vector<float>{};
    }

    static void expectClose(const std::vector<float> &actual, const std::vector<float> &expected, float tolerance)
    {
        // A fatal failure leaves only this helper; the calling test carries on.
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
        // For two empty vectors the check passes with 0, and the message, which would index them,
        // is not evaluated.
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
        // For example, an error sum of 0.0001 against a norm sum of 1 gives 0.01, within a
        // tolerance of 0.02. A NaN in either input makes the ratio NaN, which is not less than
        // anything, so the check fails.
        EXPECT_LT(std::sqrt(err / norm), tolerance);
    }

    static void expectTokens(const std::vector<TokenTiming> &tokens, const json &expected)
    {
        ASSERT_EQ(tokens.size(), expected.size());
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const json &e = expected[i];
            EXPECT_EQ(tokens[i].tokenId, e["id"].get<int>()) << "token " << i;
            EXPECT_EQ(tokens[i].token, e["text"].get<std::string>()) << "token " << i;
            // Tight enough that a shift by a single 0.08 s encoder frame fails.
            EXPECT_NEAR(tokens[i].startTime, e["start"].get<double>(), 1e-9) << "token " << i;
            EXPECT_NEAR(tokens[i].endTime, e["end"].get<double>(), 1e-9) << "token " << i;
            EXPECT_NEAR(tokens[i].confidence, e["confidence"].get<double>(), 1e-3) << "token " << i;
        }
    }

    static inline std::shared_ptr<const ParakeetModel> s_model;
    static inline std::shared_ptr<SafetensorsFile> s_expected;
    static inline json s_json;
};


}  // namespace sorvin::inference::parakeet
