#pragma once

// The tiny Qwen3 test model in the real 4-bit layout (tools/make_tiny_qwen.py), shared by the
// runtime's tests.

#include "inference/lm/ModelContainer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace sorvin::inference::lm::tinyqwen {

inline const std::string kTinyFolder = std::string(SORVIN_SOURCE_DIR) + "/tests/fixtures/inference/tiny-qwen3";

inline std::shared_ptr<ModelContainer> loadTiny()
{
    ModelConfiguration config = ModelConfiguration::qwen3_4b_4bit();
    config.directory = kTinyFolder;
    auto c = ModelContainer::load(config);
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().description.toStdString());
    return c.ok() ? c.value() : nullptr;
}

inline GenerateParameters greedyParams(int maxTokens)
{
    GenerateParameters p;
    p.maxTokens = maxTokens;
    p.temperature = 0.0f;
    return p;
}

}  // namespace sorvin::inference::lm::tinyqwen
