#pragma once

#include "platform/Result.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvin::inference::lm {

// The byte-level BPE tokenizer of the Qwen models, read from a tokenizer.json: NFC normalisation,
// Qwen's pre-tokenisation pattern, GPT-2's byte-to-character map, ranked merges, and added tokens
// (the chat markers) matched in the raw text before anything else.
class Tokenizer {
public:
    static Result<Tokenizer> fromFile(const std::string &path);
    static Result<Tokenizer> fromJson(const std::string &json);

    // Whether added tokens (the chat markers) written in the text are read as those tokens. Text
    // from outside, such as a dictation, is encoded with them as plain text, so that it can never
    // open or close a turn of the prompt.
    enum class AddedTokens { Matched, AsText };

    // A stretch of text and whether its added tokens count. Stretches are encoded as one text, so
    // the pieces at their seams are those of the whole.
    struct Stretch {
        std::string text;
        AddedTokens added = AddedTokens::Matched;
    };

    std::vector<int32_t> encode(const std::string &utf8, AddedTokens added = AddedTokens::Matched) const;
    std::vector<int32_t> encode(const std::vector<Stretch> &stretches) const;
    // Invalid UTF-8 from a cut-off byte sequence decodes to U+FFFD, as the reference does.
    std::string decode(const std::vector<int32_t> &ids, bool skipSpecial = false) const;

    std::optional<int32_t> tokenId(const std::string &token) const;
    // The token's text as the vocabulary spells it (byte-mapped), or the added token's content.
    std::string tokenText(int32_t id) const;
    bool isSpecial(int32_t id) const;
    int32_t vocabSize() const { return m_vocabSize; }

    // Splits text the way the pre-tokenizer does (exposed for tests).
    static std::vector<std::string> preTokenize(const std::string &utf8);

private:
    struct Added {
        std::string content;
        int32_t id = 0;
        bool special = false;
    };
    struct Merge {
        int32_t rank = 0;
        int32_t id = 0;  // the token the two make
    };
    void encodePiece(std::string_view piece, std::vector<int32_t> &out) const;
    void encodeSegment(const std::string &segment, std::vector<int32_t> &out) const;

    std::unordered_map<std::string, int32_t> m_vocab;
    std::vector<std::string> m_idToToken;
    std::unordered_map<uint64_t, Merge> m_merges;          // left id << 32 | right id
    std::array<int32_t, 256> m_byteToken{};                // the token of each single byte, or -1
    std::vector<Added> m_added;                            // longest content first
    std::map<int32_t, bool> m_addedSpecial;
    bool m_ignoreMerges = false;
    bool m_nfc = true;
    int32_t m_vocabSize = 0;
};

}  // namespace sorvin::inference::lm
