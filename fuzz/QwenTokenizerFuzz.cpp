// A Qwen tokenizer.json from the hub, and encoding and decoding with whatever it defines.

#include "inference/lm/Tokenizer.h"

#include <cstddef>
#include <cstdint>
#include <string>

using sorvin::inference::lm::Tokenizer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto tokenizer = Tokenizer::fromJson(std::string(reinterpret_cast<const char *>(data), size));
    if (!tokenizer)
        return 0;
    const Tokenizer &t = tokenizer.value();
    const auto ids = t.encode("<|im_start|>user\nHej världen, it's 2 o'clock 😀\r\n  <|im_end|>");
    (void)t.decode(ids);
    std::vector<int32_t> every;
    for (int32_t id = -1; id <= std::min(t.vocabSize(), 1024); ++id) {
        every.push_back(id);
        (void)t.tokenText(id);
        (void)t.isSpecial(id);
    }
    (void)t.decode(every, false);
    (void)t.decode(every, true);
    return 0;
}
