#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sorvin::inference::whisper {

// The byte-level BPE of Whisper read from a transformers tokenizer.json, with the special tokens
// (added tokens) that steer decoding: start of transcript, languages, task, no-timestamps.
class WhisperTokenizer {
public:
    static Result<WhisperTokenizer> fromJson(const std::string &text);
    static Result<WhisperTokenizer> load(const std::string &path);

    int vocabSize() const { return int(m_idToToken.size()); }

    // The id of a token by its exact text ("<|sv|>", "Ġ"), if the vocabulary has it.
    std::optional<int> tokenId(const std::string &token) const;
    bool isSpecial(int id) const { return id >= 0 && id < int(m_special.size()) && m_special[std::size_t(id)]; }

    // UTF-8 bytes of the tokens (special tokens left out when skipSpecial). A cut inside a
    // multi-byte character stays cut: the caller joins all tokens of a text before decoding.
    std::string decode(const std::vector<int> &ids, bool skipSpecial = true) const;
    // Plain text to ids (no special tokens are recognised inside the text).
    std::vector<int> encode(const std::string &utf8) const;

    int endOfText() const { return m_endOfText; }
    int startOfTranscript() const { return m_startOfTranscript; }
    int transcribe() const { return m_transcribe; }
    int translate() const { return m_translate; }
    int noTimestamps() const { return m_noTimestamps; }
    // "<|nospeech|>" in newer vocabularies, "<|nocaptions|>" in older ones; -1 when absent.
    int noSpeech() const { return m_noSpeech; }
    // The language token of a code ("sv" -> "<|sv|>").
    std::optional<int> languageToken(const std::string &code) const { return tokenId("<|" + code + "|>"); }

private:
    std::vector<int> bpe(const std::string &piece) const;

    std::unordered_map<std::string, int> m_tokenToId;
    std::vector<std::string> m_idToToken;
    std::vector<bool> m_special;
    std::map<std::pair<std::string, std::string>, int> m_mergeRanks;
    int m_endOfText = -1;
    int m_startOfTranscript = -1;
    int m_transcribe = -1;
    int m_translate = -1;
    int m_noTimestamps = -1;
    int m_noSpeech = -1;
};

}  // namespace sorvin::inference::whisper
