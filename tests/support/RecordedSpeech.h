#pragma once

// The LibriVox recordings of Debian's pocketsphinx-testdata with their transcriptions: real
// English speech for the speech models' accuracy test and benchmark, and the cached real weights
// they run.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace sorvin::test {

inline const std::filesystem::path recordedSpeechFolder = "/usr/share/pocketsphinx/test/data/librivox";

// 16-bit PCM mono WAV to floats; empty when the file is something else.
inline std::vector<float> readWav(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return {};
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        uint32_t size;
        std::memcpy(&size, bytes.data() + pos + 4, 4);
        if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
            const std::size_t count = std::min<std::size_t>(size, bytes.size() - pos - 8) / 2;
            std::vector<float> out(count);
            for (std::size_t i = 0; i < count; ++i) {
                int16_t s;
                std::memcpy(&s, bytes.data() + pos + 8 + 2 * i, 2);
                out[i] = float(s) / 32768.0f;
            }
            return out;
        }
        pos += 8 + size + (size & 1);
    }
    return {};
}

struct RecordedClip {
    std::string text;  // as transcribed in the list
    std::vector<float> samples;  // 16 kHz mono
};

// Every clip of the folder's "transcription" list, in its order; empty when the data is absent.
inline std::vector<RecordedClip> recordedSpeech()
{
    std::vector<RecordedClip> clips;
    std::ifstream list(recordedSpeechFolder / "transcription");
    static const std::regex entry("^<s> (.*) </s> \\((.*)\\)\\s*$");
    std::string line;
    std::smatch m;
    while (std::getline(list, line))
        if (std::regex_match(line, m, entry))
            clips.push_back({m[1].str(), readWav(recordedSpeechFolder / (m[2].str() + ".wav"))});
    return clips;
}

// Where tools/convert_ct2_whisper.py caches OpenAI's Whisper base (SORVIN_WHISPER_REAL_MODEL
// names another folder).
inline std::filesystem::path realWhisperModelFolder()
{
    if (const char *env = std::getenv("SORVIN_WHISPER_REAL_MODEL"))
        return env;
    const char *home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/root") / ".cache/sorvin/whisper-base";
}

}  // namespace sorvin::test
