#pragma once

#include "platform/Result.h"

#include <string>

namespace sorvin::inference::whisper {

// The shape of a Whisper checkpoint, read from the transformers config.json beside the weights.
struct WhisperConfig {
    int dModel = 0;
    int vocabSize = 0;
    int numMelBins = 80;
    int encoderLayers = 0;
    int encoderHeads = 0;
    int encoderFfnDim = 0;
    int decoderLayers = 0;
    int decoderHeads = 0;
    int decoderFfnDim = 0;
    int maxSourcePositions = 1500;
    int maxTargetPositions = 448;
    bool scaleEmbedding = false;

    static Result<WhisperConfig> fromJson(const std::string &text);
    static Result<WhisperConfig> load(const std::string &path);
};

}  // namespace sorvin::inference::whisper
