#include "inference/whisper/WhisperTokenizer.h"
#include "inference/core/ModelFile.h"

#include <QChar>

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <sstream>

namespace sorvin::inference::whisper {

namespace {

Error tokenizerError(const std::string &what)
{
    return Error::make(QString::fromStdString("Whisper tokenizer.json: " + what), QStringLiteral("whisper"));
}

// GPT-2's reversible map of bytes to printable code points.
const std::array<char32_t, 256> &byteToCodePoint()
{
    static const std::array<char32_t, 256> table = [] {
        std::array<char32_t, 256> t{};
        std::array<bool, 256> direct{};
        for (int b = '!'; b <= '~'; ++b)
            direct[std::size_t(b)] = true;
        for (int b = 0xA1; b <= 0xAC; ++b)
            direct[std::size_t(b)] = true;
        for (int b = 0xAE; b <= 0xFF; ++b)
            direct[std::size_t(b)] = true;
        char32_t next = 256;
        for (int b = 0; b < 256; ++b)
            t[std::size_t(b)] = direct[std::size_t(b)] ? char32_t(b) : next++;
        return t;
    }();
    return table;
}

const std::unordered_map<char32_t, unsigned char> &codePointToByte()
{
    static const std::unordered_map<char32_t, unsigned char> table = [] {
        std::unordered_map<char32_t, unsigned char> t;
        const auto &forward = byteToCodePoint();
        for (int b = 0; b < 256; ++b)
            t.emplace(forward[std::size_t(b)], static_cast<unsigned char>(b));
        return t;
    }();
    return table;
}

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Code points of a UTF-8 string, each with its byte offset; invalid bytes stand for themselves.
struct CodePoint {
    char32_t value;
    std::size_t offset;
    std::size_t length;
};

std::vector<CodePoint> codePoints(const std::string &s)
{
    std::vector<CodePoint> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        if (i + len > s.size())
            len = 1;
        char32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back({c, i, len});
        i += len;
    }
    return out;
}

bool isLetter(char32_t c) { return QChar::isLetter(c); }
bool isNumber(char32_t c) { return QChar::isNumber(c); }
bool isSpace(char32_t c) { return QChar::isSpace(c); }

// GPT-2's pre-tokenizer: 's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
std::vector<std::string> pretokenize(const std::string &text)
{
    const auto cps = codePoints(text);
    const std::size_t n = cps.size();
    std::vector<std::string> pieces;
    auto take = [&](std::size_t from, std::size_t to) {
        const std::size_t begin = cps[from].offset;
        const std::size_t end = to < n ? cps[to].offset : text.size();
        pieces.push_back(text.substr(begin, end - begin));
    };
    std::size_t i = 0;
    while (i < n) {
        const char32_t c = cps[i].value;
        if (c == U'\'' && i + 1 < n) {
            static const char32_t *contractions[] = {U"s", U"t", U"re", U"ve", U"m", U"ll", U"d"};
            std::size_t matched = 0;
            for (const char32_t *suffix : contractions) {
                std::size_t k = 0;
                while (suffix[k] && i + 1 + k < n && cps[i + 1 + k].value == suffix[k])
                    ++k;
                if (!suffix[k]) {
                    matched = k;
                    break;
                }
            }
            if (matched) {
                take(i, i + 1 + matched);
                i += 1 + matched;
                continue;
            }
        }
        const std::size_t start = i;
        std::size_t j = (c == U' ' && i + 1 < n && !isSpace(cps[i + 1].value)) ? i + 1 : i;
        const char32_t first = cps[j].value;
        if (!isSpace(first)) {
            auto sameClass = [&](char32_t x) {
                if (isLetter(first))
                    return isLetter(x);
                if (isNumber(first))
                    return isNumber(x);
                return !isSpace(x) && !isLetter(x) && !isNumber(x);
            };
            while (j < n && sameClass(cps[j].value))
                ++j;
            take(start, j);
            i = j;
            continue;
        }
        std::size_t end = i;
        while (end < n && isSpace(cps[end].value))
            ++end;
        // A run followed by a word leaves its last space to that word.
        if (end < n && end - i > 1)
            --end;
        take(i, end);
        i = end;
    }
    return pieces;
}

}  // namespace

Result<WhisperTokenizer> WhisperTokenizer::fromJson(const std::string &text)
{
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return tokenizerError("not a JSON object");
    const auto model = json.find("model");
    if (model == json.end() || !model->is_object() || model->value("type", nlohmann::json("BPE")) != "BPE")
        return tokenizerError("no BPE model");
    const auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_object())
        return tokenizerError("no vocabulary");

    WhisperTokenizer t;
    auto add = [&t](const std::string &token, long long id, bool special) -> bool {
        if (id < 0 || id > (1 << 22))
            return false;
        if (std::size_t(id) >= t.m_idToToken.size()) {
            t.m_idToToken.resize(std::size_t(id) + 1);
            t.m_special.resize(std::size_t(id) + 1, false);
        }
        t.m_idToToken[std::size_t(id)] = token;
        // "<|translate|>", "<|0.00|>" and the rest steer decoding even where a tokenizer file
        // lists them as plain vocabulary: never text.
        const bool tag = token.size() >= 4 && token.compare(0, 2, "<|") == 0
                         && token.compare(token.size() - 2, 2, "|>") == 0;
        t.m_special[std::size_t(id)] = special || tag;
        t.m_tokenToId[token] = int(id);
        return true;
    };
    for (auto it = vocab->begin(); it != vocab->end(); ++it) {
        if (!it.value().is_number_integer() || !add(it.key(), it.value().get<long long>(), false))
            return tokenizerError("bad id of \"" + it.key() + "\"");
    }
    if (const auto added = json.find("added_tokens"); added != json.end() && added->is_array()) {
        for (const auto &a : *added) {
            if (!a.is_object() || !a.contains("id") || !a.contains("content") || !a["id"].is_number_integer()
                || !a["content"].is_string() || (a.contains("special") && !a["special"].is_boolean()))
                return tokenizerError("bad added token");
            if (!add(a["content"].get<std::string>(), a["id"].get<long long>(), a.value("special", true)))
                return tokenizerError("bad added token id");
        }
    }
    if (const auto merges = model->find("merges"); merges != model->end() && merges->is_array()) {
        int rank = 0;
        for (const auto &m : *merges) {
            std::pair<std::string, std::string> pair;
            if (m.is_string()) {
                const auto s = m.get<std::string>();
                const auto space = s.find(' ');
                if (space == std::string::npos)
                    return tokenizerError("bad merge \"" + s + "\"");
                pair = {s.substr(0, space), s.substr(space + 1)};
            } else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
                pair = {m[0].get<std::string>(), m[1].get<std::string>()};
            } else {
                return tokenizerError("bad merge");
            }
            t.m_mergeRanks.emplace(std::move(pair), rank++);
        }
    }

    auto required = [&t](const char *token, int &slot) -> bool {
        const auto id = t.tokenId(token);
        if (!id)
            return false;
        slot = *id;
        return true;
    };
    if (!required("<|endoftext|>", t.m_endOfText) || !required("<|startoftranscript|>", t.m_startOfTranscript)
        || !required("<|transcribe|>", t.m_transcribe) || !required("<|translate|>", t.m_translate)
        || !required("<|notimestamps|>", t.m_noTimestamps))
        return tokenizerError("a Whisper special token is missing");
    if (!required("<|nospeech|>", t.m_noSpeech))
        required("<|nocaptions|>", t.m_noSpeech);
    for (int b = 0; b < 256; ++b) {
        std::string s;
        appendUtf8(s, byteToCodePoint()[std::size_t(b)]);
        if (!t.tokenId(s))
            return tokenizerError("the vocabulary lacks a byte token");
    }
    return t;
}

Result<WhisperTokenizer> WhisperTokenizer::load(const std::string &path)
{
    auto text = readModelText(path, QStringLiteral("Whisper tokenizer"));
    if (!text)
        return text.error();
    return fromJson(text.value());
}

std::optional<int> WhisperTokenizer::tokenId(const std::string &token) const
{
    const auto it = m_tokenToId.find(token);
    if (it == m_tokenToId.end())
        return std::nullopt;
    return it->second;
}

std::string WhisperTokenizer::decode(const std::vector<int> &ids, bool skipSpecial) const
{
    const auto &toByte = codePointToByte();
    std::string out;
    for (int id : ids) {
        if (id < 0 || id >= vocabSize())
            continue;
        const std::string &token = m_idToToken[std::size_t(id)];
        if (m_special[std::size_t(id)]) {
            if (!skipSpecial)
                out += token;
            continue;
        }
        for (const auto &cp : codePoints(token)) {
            const auto it = toByte.find(cp.value);
            if (it != toByte.end())
                out += char(it->second);
        }
    }
    return out;
}

std::vector<int> WhisperTokenizer::bpe(const std::string &piece) const
{
    // The piece as byte tokens, then the best-ranked adjacent pair merged until none is left.
    std::vector<std::string> parts;
    for (unsigned char b : piece) {
        std::string s;
        appendUtf8(s, byteToCodePoint()[b]);
        parts.push_back(std::move(s));
    }
    while (parts.size() > 1) {
        int bestRank = -1;
        std::size_t best = 0;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const auto it = m_mergeRanks.find({parts[i], parts[i + 1]});
            if (it != m_mergeRanks.end() && (bestRank < 0 || it->second < bestRank)) {
                bestRank = it->second;
                best = i;
            }
        }
        if (bestRank < 0)
            break;
        parts[best] += parts[best + 1];
        parts.erase(parts.begin() + std::ptrdiff_t(best) + 1);
    }
    std::vector<int> ids;
    for (const auto &p : parts) {
        if (const auto id = tokenId(p))
            ids.push_back(*id);
    }
    return ids;
}

std::vector<int> WhisperTokenizer::encode(const std::string &utf8) const
{
    std::vector<int> ids;
    for (const auto &piece : pretokenize(utf8)) {
        const auto part = bpe(piece);
        ids.insert(ids.end(), part.begin(), part.end());
    }
    return ids;
}

}  // namespace sorvin::inference::whisper
