#pragma once

// The tiny Whisper model of tests/fixtures/whisper (tools/make_tiny_whisper.py), as it is or with
// some of its weights changed.
#include "inference/ChangedWeights.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace sorvin::inference::whisper {

inline const std::filesystem::path kTinyWhisperFolder =
    std::filesystem::path(SORVIN_SOURCE_DIR) / "tests/fixtures/whisper/tiny-model";

// The tiny model in `dir`, each weight changed as `change` says.
inline void writeChangedWhisper(const std::filesystem::path &dir,
                                const std::function<void(const std::string &name, std::vector<float> &values)> &change)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    for (const char *name : {"config.json", "tokenizer.json"})
        fs::copy_file(kTinyWhisperFolder / name, dir / name, fs::copy_options::overwrite_existing);
    writeChangedWeights((kTinyWhisperFolder / "model.safetensors").string(), dir / "model.safetensors", change);
}

}  // namespace sorvin::inference::whisper
