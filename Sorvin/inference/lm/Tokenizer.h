#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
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

    std::vector<int32_t> encode(const std::string &utf8) const;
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
    std::vector<int32_t> encodeWord(const std::string &word) const;
    void encodeSegment(const std::string &segment, std::vector<int32_t> &out) const;

    std::unordered_map<std::string, int32_t> m_vocab;
    std::vector<std::string> m_idToToken;
    std::unordered_map<std::string, int32_t> m_mergeRank;  // "left right" -> rank
    std::vector<Added> m_added;                            // longest content first
    std::map<int32_t, bool> m_addedSpecial;
    bool m_ignoreMerges = false;
    bool m_nfc = true;
    int32_t m_vocabSize = 0;
};

}  // namespace sorvin::inference::lm
