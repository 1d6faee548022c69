#include "inference/lm/Tokenizer.h"

#include "inference/lm/FileText.h"

#include <QChar>
#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>

namespace sorvin::inference::lm {

namespace {

Error tokError(const QString &what)
{
    return Error::make(what, QStringLiteral("tokenizer"));
}

const char *const kQwenPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

// GPT-2's map of the 256 byte values to printable characters.
struct ByteMap {
    std::string toChar[256];                     // UTF-8 of the character for each byte
    std::unordered_map<char32_t, uint8_t> back;  // character -> byte
    ByteMap()
    {
        int n = 0;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
            const char32_t cp = printable ? char32_t(b) : char32_t(256 + n++);
            toChar[b] = QString::fromUcs4(&cp, 1).toStdString();
            back[cp] = uint8_t(b);
        }
    }
};

const ByteMap &byteMap()
{
    static const ByteMap map;
    return map;
}

bool isLetter(char32_t c)
{
    return QChar::isLetter(c);
}
bool isNumber(char32_t c)
{
    return QChar::isNumber(c);
}
bool isSpace(char32_t c)
{
    return QChar::isSpace(c);
}
bool isNewline(char32_t c)
{
    return c == '\r' || c == '\n';
}
char32_t lower(char32_t c)
{
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// Length of the match of Qwen's pattern at `i` (always >= 1 for i < n):
//   (?i:'s|'t|'re|'ve|'m|'ll|'d) | [^\r\n\p{L}\p{N}]?\p{L}+ | \p{N} | ?[^\s\p{L}\p{N}]+[\r\n]* |
//   \s*[\r\n]+ | \s+(?!\S) | \s+
std::size_t matchAt(const std::u32string &s, std::size_t i)
{
    const std::size_t n = s.size();
    const char32_t c = s[i];
    auto at = [&](std::size_t j) -> char32_t { return j < n ? s[j] : 0; };

    if (c == '\'' && i + 1 < n) {
        const char32_t a = lower(at(i + 1)), b = lower(at(i + 2));
        if ((a == 'r' && b == 'e') || (a == 'v' && b == 'e') || (a == 'l' && b == 'l'))
            return 3;
        if (a == 's' || a == 't' || a == 'm' || a == 'd')
            return 2;
    }
    {
        std::size_t j = i;
        if (!isNewline(c) && !isLetter(c) && !isNumber(c) && i + 1 < n && isLetter(s[i + 1]))
            j = i + 1;
        if (isLetter(s[j])) {
            while (j < n && isLetter(s[j]))
                ++j;
            return j - i;
        }
    }
    if (isNumber(c))
        return 1;
    {
        std::size_t j = i;
        if (c == ' ')
            ++j;
        auto other = [&](char32_t x) { return !isSpace(x) && !isLetter(x) && !isNumber(x); };
        if (j < n && other(s[j])) {
            while (j < n && other(s[j]))
                ++j;
            while (j < n && isNewline(s[j]))
                ++j;
            return j - i;
        }
    }
    if (isSpace(c)) {
        std::size_t end = i;
        while (end < n && isSpace(s[end]))
            ++end;
        // \s*[\r\n]+ : up to and including the last line break of the run.
        for (std::size_t j = end; j > i; --j) {
            if (isNewline(s[j - 1]))
                return j - i;
        }
        // \s+(?!\S) : the whole run at the end of text, else all but its last character.
        if (end == n)
            return end - i;
        if (end - i >= 2)
            return end - i - 1;
        return end - i;
    }
    return 1;
}

std::u32string toUcs4(const std::string &utf8)
{
    return QString::fromStdString(utf8).toStdU32String();
}

std::string toUtf8(const std::u32string &s)
{
    return QString::fromStdU32String(s).toStdString();
}

// UTF-8 with each maximal invalid subpart replaced by one U+FFFD (the rule of the reference's
// lossy decoding), so a token cut in the middle of a character shows one replacement mark.
std::string utf8Lossy(const std::string &in)
{
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out += char(b);
            ++i;
            continue;
        }
        int need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0)
                lo = 0xA0;
            if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        int got = 0;
        while (got < need && j < n) {
            const auto c = static_cast<unsigned char>(in[j]);
            if (c < lo || c > hi)
                break;
            lo = 0x80;
            hi = 0xBF;
            ++j;
            ++got;
        }
        if (got == need)
            out.append(in, i, j - i);
        else
            out += kReplacement;
        i = j;
    }
    return out;
}

}  // namespace

std::vector<std::string> Tokenizer::preTokenize(const std::string &utf8)
{
    const std::u32string s = toUcs4(utf8);
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t len = matchAt(s, i);
        out.push_back(toUtf8(s.substr(i, len)));
        i += len;
    }
    return out;
}

Result<Tokenizer> Tokenizer::fromFile(const std::string &path)
{
    auto text = readFileText(path, QStringLiteral("tokenizer file"));
    if (!text)
        return text.error();
    return fromJson(text.value());
}

Result<Tokenizer> Tokenizer::fromJson(const std::string &text)
{
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return tokError(QStringLiteral("The tokenizer file is not valid JSON."));
    const auto &model = json.value("model", nlohmann::json::object());
    if (model.value("type", std::string()) != "BPE")
        return tokError(QStringLiteral("The tokenizer is not a BPE tokenizer."));
    if (!model.contains("vocab") || !model["vocab"].is_object() || !model.contains("merges")
        || !model["merges"].is_array())
        return tokError(QStringLiteral("The tokenizer lacks its vocabulary or merges."));

    // The split pattern is built into the pre-tokenizer; a tokenizer asking for another one would
    // be split wrongly, so it is refused rather than approximated.
    const std::string pre = json.value("pre_tokenizer", nlohmann::json()).dump();
    if (pre.find("\"Split\"") == std::string::npos || pre.find(nlohmann::json(kQwenPattern).dump()) == std::string::npos)
        return tokError(QStringLiteral("The tokenizer's pre-tokenisation is not the Qwen pattern."));

    Tokenizer t;
    t.m_ignoreMerges = model.value("ignore_merges", false);
    for (auto it = model["vocab"].begin(); it != model["vocab"].end(); ++it) {
        if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > INT32_MAX)
            return tokError(QStringLiteral("The tokenizer vocabulary holds an invalid id."));
        t.m_vocab[it.key()] = it->get<int32_t>();
    }
    int32_t rank = 0;
    for (const auto &m : model["merges"]) {
        std::string key;
        if (m.is_string()) {
            key = m.get<std::string>();
        } else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
            key = m[0].get<std::string>() + " " + m[1].get<std::string>();
        } else {
            return tokError(QStringLiteral("The tokenizer holds a malformed merge."));
        }
        t.m_mergeRank.emplace(key, rank++);
    }
    if (json.contains("added_tokens") && json["added_tokens"].is_array()) {
        for (const auto &a : json["added_tokens"]) {
            if (!a.is_object() || !a.contains("content") || !a.contains("id"))
                continue;
            Added added{a["content"].get<std::string>(), a["id"].get<int32_t>(), a.value("special", false)};
            if (added.content.empty())
                continue;
            t.m_addedSpecial[added.id] = added.special;
            t.m_vocab[added.content] = added.id;
            t.m_added.push_back(std::move(added));
        }
    }
    std::sort(t.m_added.begin(), t.m_added.end(),
              [](const Added &a, const Added &b) { return a.content.size() > b.content.size(); });
    const auto &norm = json.value("normalizer", nlohmann::json());
    t.m_nfc = norm.is_object() && (norm.value("type", std::string()) == "NFC" || norm.dump().find("\"NFC\"") != std::string::npos);

    int32_t maxId = -1;
    for (const auto &[tok, id] : t.m_vocab)
        maxId = std::max(maxId, id);
    t.m_vocabSize = maxId + 1;
    t.m_idToToken.assign(std::size_t(t.m_vocabSize), std::string());
    for (const auto &[tok, id] : t.m_vocab)
        t.m_idToToken[std::size_t(id)] = tok;
    return t;
}

std::vector<int32_t> Tokenizer::encodeWord(const std::string &word) const
{
    std::vector<int32_t> out;
    if (m_ignoreMerges) {
        if (auto it = m_vocab.find(word); it != m_vocab.end())
            return {it->second};
    }
    // Symbols start as single characters (each a byte-mapped character, 1-2 UTF-8 bytes).
    std::vector<std::string> symbols;
    for (std::size_t i = 0; i < word.size();) {
        const auto c = static_cast<unsigned char>(word[i]);
        const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        symbols.push_back(word.substr(i, len));
        i += len;
    }
    std::string key;
    while (symbols.size() > 1) {
        int32_t best = INT32_MAX;
        std::size_t bestAt = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            key.assign(symbols[i]).append(" ").append(symbols[i + 1]);
            auto it = m_mergeRank.find(key);
            if (it != m_mergeRank.end() && it->second < best) {
                best = it->second;
                bestAt = i;
            }
        }
        if (best == INT32_MAX)
            break;
        symbols[bestAt] += symbols[bestAt + 1];
        symbols.erase(symbols.begin() + std::ptrdiff_t(bestAt) + 1);
    }
    for (const auto &s : symbols) {
        auto it = m_vocab.find(s);
        // A byte-level vocabulary holds every single byte; a symbol missing from it is dropped,
        // like the reference does without an unknown token.
        if (it != m_vocab.end())
            out.push_back(it->second);
    }
    return out;
}

void Tokenizer::encodeSegment(const std::string &segment, std::vector<int32_t> &out) const
{
    if (segment.empty())
        return;
    std::string text = segment;
    if (m_nfc)
        text = QString::fromStdString(segment).normalized(QString::NormalizationForm_C).toStdString();
    const ByteMap &bm = byteMap();
    for (const auto &piece : preTokenize(text)) {
        std::string mapped;
        for (unsigned char b : piece)
            mapped += bm.toChar[b];
        const auto ids = encodeWord(mapped);
        out.insert(out.end(), ids.begin(), ids.end());
    }
}

std::vector<int32_t> Tokenizer::encode(const std::string &utf8) const
{
    std::vector<int32_t> out;
    std::size_t start = 0, i = 0;
    while (i < utf8.size()) {
        const Added *hit = nullptr;
        for (const auto &a : m_added) {
            if (utf8.compare(i, a.content.size(), a.content) == 0) {
                hit = &a;
                break;
            }
        }
        if (!hit) {
            ++i;
            continue;
        }
        encodeSegment(utf8.substr(start, i - start), out);
        out.push_back(hit->id);
        i += hit->content.size();
        start = i;
    }
    encodeSegment(utf8.substr(start), out);
    return out;
}

std::optional<int32_t> Tokenizer::tokenId(const std::string &token) const
{
    auto it = m_vocab.find(token);
    if (it == m_vocab.end())
        return std::nullopt;
    return it->second;
}

std::string Tokenizer::tokenText(int32_t id) const
{
    if (id < 0 || id >= m_vocabSize)
        return {};
    return m_idToToken[std::size_t(id)];
}

bool Tokenizer::isSpecial(int32_t id) const
{
    auto it = m_addedSpecial.find(id);
    return it != m_addedSpecial.end() && it->second;
}

std::string Tokenizer::decode(const std::vector<int32_t> &ids, bool skipSpecial) const
{
    const ByteMap &bm = byteMap();
    std::string bytes;
    for (int32_t id : ids) {
        if (id < 0 || id >= m_vocabSize)
            continue;
        if (m_addedSpecial.count(id)) {
            if (skipSpecial && isSpecial(id))
                continue;
            bytes += m_idToToken[std::size_t(id)];
            continue;
        }
        for (char32_t c : toUcs4(m_idToToken[std::size_t(id)])) {
            auto it = bm.back.find(c);
            if (it != bm.back.end())
                bytes += char(it->second);
        }
    }
    return utf8Lossy(bytes);
}

}  // namespace sorvin::inference::lm
