// A Whisper tokenizer.json from the hub, and encoding and decoding with whatever it defines.

#include "inference/whisper/WhisperTokenizer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

using sorvin::inference::whisper::WhisperTokenizer;

// Parses the input as a tokenizer and, if that succeeds, encodes a fixed mixed text, then decodes
// its ids and a sweep of others.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto tokenizer = WhisperTokenizer::fromJson(std::string(reinterpret_cast<const char *>(data), size));
    if (!tokenizer)
        return 0;
    const WhisperTokenizer &t = tokenizer.value();
    const auto ids = t.encode(" Hej världen, it's 2 o'clock 😀\r\n  ");
    (void)t.decode(ids);
    std::vector<int> every;
    // With a vocabSize of 3 this collects -1 to 3; a large one stops at 1024, which bounds the
    // work.
    for (int id = -1; id <= std::min(t.vocabSize(), 1024); ++id)
        every.push_back(id);
    (void)t.decode(every, false);
    (void)t.decode(every, true);
    (void)t.languageToken("sv");
    return 0;
}
