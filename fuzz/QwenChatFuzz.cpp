// The chat prompt around outside text (a transcript, a field's context), its encoding with the
// real tokenizer, decoding of any ids a model may answer, and the end token of a
// tokenizer_config.json. Fields (NUL-separated): flags, system, user, assistant, answer ids
// (4 bytes each), tokenizer_config.json.

#include "FuzzSupport.h"

#include "inference/lm/ChatTemplate.h"
#include "inference/lm/ModelContainer.h"
#include "inference/lm/Tokenizer.h"

#include <QString>

#include <cstring>

using namespace sorvin::inference::lm;

namespace {

const Tokenizer &tiny()
{
    static const Tokenizer t = [] {
        auto loaded = Tokenizer::fromFile(SORVIN_SOURCE_DIR "/tests/fixtures/inference/tiny-qwen3/tokenizer.json");
        if (!loaded)
            sorvin::fuzz::fault("the fixture tokenizer does not load");
        return std::move(loaded.value());
    }();
    return t;
}

bool isValidUtf8(std::string_view s)
{
    const QByteArray bytes(s.data(), qsizetype(s.size()));
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto f = sorvin::fuzz::fields(data, size, 6);
    const unsigned flags = f[0].empty() ? 0 : static_cast<unsigned char>(f[0][0]);
    const std::vector<ChatMessage> messages{{ChatMessage::Role::System, std::string(f[1])},
                                            {ChatMessage::Role::User, std::string(f[2])},
                                            {ChatMessage::Role::Assistant, std::string(f[3])}};
    const std::string prompt = renderQwen3Chat(messages, flags & 1, flags & 2);
    const auto ids = tiny().encode(prompt);
    // The prompt comes back as it went in, special tokens and all, when NFC leaves it alone.
    if (isValidUtf8(prompt)
        && QString::fromStdString(prompt).normalized(QString::NormalizationForm_C).toStdString() == prompt
        && tiny().decode(ids, false) != prompt)
        sorvin::fuzz::fault("decoding the encoded prompt does not give it back");
    (void)tiny().decode(ids, true);

    std::vector<int32_t> answer(f[4].size() / 4);
    if (!answer.empty())
        std::memcpy(answer.data(), f[4].data(), answer.size() * 4);
    (void)tiny().decode(answer, flags & 8);

    (void)tiny().tokenId(tokenizerConfigEosToken(std::string(f[5])));
    return 0;
}
