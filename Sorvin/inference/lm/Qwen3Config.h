#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sorvin::inference::lm {

// The fields of a Qwen3 config.json the runtime uses.
struct Qwen3Config {
    std::string modelType;
    int hiddenSize = 0;
    int intermediateSize = 0;
    int layers = 0;
    int heads = 0;
    int kvHeads = 0;
    int headDim = 0;
    int vocabSize = 0;
    float rmsNormEps = 1e-6f;
    float ropeTheta = 1000000.0f;
    bool tieWordEmbeddings = true;
    std::vector<int32_t> eosTokenIds;  // "eos_token_id": one id or a list
    // "quantization": absent means float weights.
    bool quantized = false;
    int groupSize = 64;
    int bits = 4;

    static Result<Qwen3Config> fromFile(const std::string &path);
    static Result<Qwen3Config> fromJson(const std::string &json);
};

}  // namespace sorvin::inference::lm
