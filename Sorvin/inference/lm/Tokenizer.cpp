#include "inference/lm/Tokenizer.h"

#include "inference/lm/FileText.h"
#include "inference/lm/UnicodeClasses.h"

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

constexpr int64_t kMaxTokenId = int64_t(1) << 22;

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
    return isUnicodeLetter(c);
}
bool isNumber(char32_t c)
{
    return isUnicodeNumber(c);
}
bool isSpace(char32_t c)
{
    return isUnicodeWhiteSpace(c);
}
bool isNewline(char32_t c)
{
    return c == '\r' || c == '\n';
}
// The contractions match without case, and case folding makes U+017F (long s) an 's'.
char32_t lower(char32_t c)
{
    if (c == 0x17F)
        return 's';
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

// One step through UTF-8: a character, or one maximal invalid subpart (the unit a lossy decoder
// replaces by one U+FFFD, so a token cut in the middle of a character shows one mark).
struct Utf8Step {
    char32_t cp = 0xFFFD;
    std::size_t length = 1;
    bool valid = false;
};

Utf8Step stepUtf8(const std::string &in, std::size_t i)
{
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80)
        return {b, 1, true};
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        lo = b == 0xE0 ? 0xA0 : lo;
        hi = b == 0xED ? 0x9F : hi;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        lo = b == 0xF0 ? 0x90 : lo;
        hi = b == 0xF4 ? 0x8F : hi;
    } else {
        return {};
    }
    std::size_t j = i + 1;
    for (int got = 0; got < need; ++got, ++j) {
        const auto c = j < in.size() ? static_cast<unsigned char>(in[j]) : 0;
        if (c < lo || c > hi)
            return {0xFFFD, j - i, false};
        cp = (cp << 6) | (c & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return {cp, j - i, true};
}

std::string utf8Lossy(const std::string &in)
{
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        const Utf8Step step = stepUtf8(in, i);
        if (step.valid)
            out.append(in, i, step.length);
        else
            out += kReplacement;
        i += step.length;
    }
    return out;
}

bool isAscii(const std::string &s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// NFC by Qt's tables. The QString is built by hand: QString::fromUtf8 and fromUcs4 take a leading
// U+FEFF for a byte-order mark and drop it, and the text would lose a character.
std::string toNfc(const std::string &utf8)
{
    if (isAscii(utf8))
        return utf8;
    QString text;
    text.reserve(qsizetype(utf8.size()));
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Step step = stepUtf8(utf8, i);
        if (QChar::requiresSurrogates(step.cp)) {
            text += QChar(QChar::highSurrogate(step.cp));
            text += QChar(QChar::lowSurrogate(step.cp));
        } else {
            text += QChar(char16_t(step.cp));
        }
        i += step.length;
    }
    return text.normalized(QString::NormalizationForm_C).toStdString();
}

// Calls `piece(start, length)` with the byte range of each match of the pattern, in order. The
// pattern runs over characters; the pieces are cut from the bytes by the characters' offsets.
template <class Piece>
void forEachPiece(const std::string &utf8, Piece &&piece)
{
    std::u32string s;
    std::vector<std::size_t> offsets;
    s.reserve(utf8.size());
    offsets.reserve(utf8.size() + 1);
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Step step = stepUtf8(utf8, i);
        s += step.cp;
        offsets.push_back(i);
        i += step.length;
    }
    offsets.push_back(utf8.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = matchAt(s, i);
        piece(offsets[i], offsets[i + len] - offsets[i]);
        i += len;
    }
}

uint64_t pairKey(int32_t left, int32_t right)
{
    return (uint64_t(uint32_t(left)) << 32) | uint32_t(right);
}

}  // namespace

std::vector<std::string> Tokenizer::preTokenize(const std::string &utf8)
{
    std::vector<std::string> out;
    forEachPiece(utf8, [&](std::size_t start, std::size_t length) { out.push_back(utf8.substr(start, length)); });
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
    static const nlohmann::json kNone = nlohmann::json::object();
    const auto found = json.find("model");  // json.value() would copy the whole vocabulary
    const nlohmann::json &model = found != json.end() ? *found : kNone;
    if (!model.is_object() || !model.contains("type") || model["type"] != "BPE")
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
    if (model.contains("ignore_merges")) {
        if (!model["ignore_merges"].is_boolean())
            return tokError(QStringLiteral("The tokenizer's \"ignore_merges\" is not a Boolean."));
        t.m_ignoreMerges = model["ignore_merges"].get<bool>();
    }
    // Ids index a table of their own: far beyond any vocabulary they are refused, not allocated.
    auto validId = [](const nlohmann::json &id) {
        return id.is_number_integer() && id.get<int64_t>() >= 0 && id.get<int64_t>() < kMaxTokenId;
    };
    t.m_vocab.reserve(model["vocab"].size());
    for (auto it = model["vocab"].begin(); it != model["vocab"].end(); ++it) {
        if (!validId(*it))
            return tokError(QStringLiteral("The tokenizer vocabulary holds an invalid id."));
        t.m_vocab[it.key()] = it->get<int32_t>();
    }
    int32_t rank = 0;
    t.m_merges.reserve(model["merges"].size());
    for (const auto &m : model["merges"]) {
        std::string left, right;
        if (m.is_string() && m.get_ref<const std::string &>().find(' ') != std::string::npos) {
            const auto &both = m.get_ref<const std::string &>();
            left = both.substr(0, both.find(' '));
            right = both.substr(both.find(' ') + 1);
        } else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
            left = m[0].get<std::string>();
            right = m[1].get<std::string>();
        } else {
            return tokError(QStringLiteral("The tokenizer holds a malformed merge."));
        }
        const auto l = t.m_vocab.find(left), r = t.m_vocab.find(right), joined = t.m_vocab.find(left + right);
        // A merge of tokens the vocabulary lacks can never apply; the first of two same merges rules.
        if (l != t.m_vocab.end() && r != t.m_vocab.end() && joined != t.m_vocab.end())
            t.m_merges.emplace(pairKey(l->second, r->second), Merge{rank, joined->second});
        ++rank;
    }
    const ByteMap &bm = byteMap();
    for (int b = 0; b < 256; ++b) {
        const auto it = t.m_vocab.find(bm.toChar[b]);
        t.m_byteToken[std::size_t(b)] = it != t.m_vocab.end() ? it->second : -1;
    }
    if (json.contains("added_tokens") && json["added_tokens"].is_array()) {
        for (const auto &a : json["added_tokens"]) {
            if (!a.is_object() || !a.contains("content") || !a.contains("id"))
                continue;
            if (!a["content"].is_string() || !validId(a["id"]) || (a.contains("special") && !a["special"].is_boolean()))
                return tokError(QStringLiteral("The tokenizer holds a malformed added token."));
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
    t.m_nfc = norm.is_object() && (norm.value("type", nlohmann::json()) == "NFC" || norm.dump().find("\"NFC\"") != std::string::npos);

    int32_t maxId = -1;
    for (const auto &[tok, id] : t.m_vocab)
        maxId = std::max(maxId, id);
    t.m_vocabSize = maxId + 1;
    t.m_idToToken.assign(std::size_t(t.m_vocabSize), std::string());
    for (const auto &[tok, id] : t.m_vocab)
        t.m_idToToken[std::size_t(id)] = tok;
    return t;
}

void Tokenizer::encodePiece(std::string_view piece, std::vector<int32_t> &out) const
{
    if (m_ignoreMerges) {
        std::string mapped;
        for (unsigned char b : piece)
            mapped += byteMap().toChar[b];
        if (auto it = m_vocab.find(mapped); it != m_vocab.end()) {
            out.push_back(it->second);
            return;
        }
    }
    // Symbols start as the tokens of single bytes; `ranks[i]` is the rank of merging symbols i and
    // i + 1, and only the two ranks beside a merge change.
    std::vector<int32_t> symbols(piece.size());
    for (std::size_t i = 0; i < piece.size(); ++i)
        symbols[i] = m_byteToken[static_cast<unsigned char>(piece[i])];
    auto merge = [&](std::size_t i) -> const Merge * {
        if (i + 1 >= symbols.size() || symbols[i] < 0 || symbols[i + 1] < 0)
            return nullptr;
        const auto it = m_merges.find(pairKey(symbols[i], symbols[i + 1]));
        return it != m_merges.end() ? &it->second : nullptr;
    };
    std::vector<const Merge *> merges(symbols.size());
    for (std::size_t i = 0; i < symbols.size(); ++i)
        merges[i] = merge(i);
    while (symbols.size() > 1) {
        std::size_t best = merges.size();
        for (std::size_t i = 0; i + 1 < merges.size(); ++i) {
            if (merges[i] && (best == merges.size() || merges[i]->rank < merges[best]->rank))
                best = i;
        }
        if (best == merges.size())
            break;
        symbols[best] = merges[best]->id;
        symbols.erase(symbols.begin() + std::ptrdiff_t(best) + 1);
        merges.erase(merges.begin() + std::ptrdiff_t(best) + 1);
        merges[best] = merge(best);
        if (best > 0)
            merges[best - 1] = merge(best - 1);
    }
    // A byte-level vocabulary holds every single byte; a byte missing from it is dropped, as the
    // reference does without an unknown token.
    for (int32_t id : symbols) {
        if (id >= 0)
            out.push_back(id);
    }
}

void Tokenizer::encodeSegment(const std::string &segment, std::vector<int32_t> &out) const
{
    if (segment.empty())
        return;
    const std::string text = m_nfc ? toNfc(segment) : segment;
    forEachPiece(text, [&](std::size_t start, std::size_t length) {
        encodePiece(std::string_view(text).substr(start, length), out);
    });
}

std::vector<int32_t> Tokenizer::encode(const std::string &utf8, AddedTokens added) const
{
    return encode({Stretch{utf8, added}});
}

std::vector<int32_t> Tokenizer::encode(const std::vector<Stretch> &stretches) const
{
    std::vector<int32_t> out;
    std::string plain;  // the text since the last added token
    for (const Stretch &stretch : stretches) {
        const std::string &text = stretch.text;
        if (stretch.added == AddedTokens::AsText) {
            plain += text;
            continue;
        }
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size();) {
            const auto hit = std::find_if(m_added.begin(), m_added.end(), [&](const Added &a) {
                return text.compare(i, a.content.size(), a.content) == 0;
            });
            if (hit == m_added.end()) {
                ++i;
                continue;
            }
            plain.append(text, start, i - start);
            encodeSegment(plain, out);
            plain.clear();
            out.push_back(hit->id);
            i += hit->content.size();
            start = i;
        }
        plain.append(text, start);
    }
    encodeSegment(plain, out);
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
        const std::string &token = m_idToToken[std::size_t(id)];
        for (std::size_t i = 0; i < token.size();) {
            const Utf8Step step = stepUtf8(token, i);
            auto it = bm.back.find(step.cp);
            if (it != bm.back.end())
                bytes += char(it->second);
            i += step.length;
        }
    }
    return utf8Lossy(bytes);
}

}  // namespace sorvin::inference::lm
