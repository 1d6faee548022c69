#include "stores/CorrectionDiff.h"

#include <algorithm>
#include <cstdint>

namespace sorvin::CorrectionDiff {
namespace {

constexpr size_t kContextTokens = 6;
constexpr size_t kMaxWindowTokens = 400;
constexpr size_t kMaxHunkTokens = 4;
constexpr size_t kMaxPairs = 3;

struct TokenRange {
    size_t start = 0;
    size_t end = 0;
};

bool sameTokens(const std::vector<Token> &a, size_t aStart, const std::vector<Token> &b, size_t bStart, size_t count)
{
    for (size_t k = 0; k < count; ++k) {
        if (a[aStart + k].key != b[bStart + k].key)
            return false;
    }
    return true;
}

// The last occurrence of `pattern` in `value`.
std::optional<TokenRange> locate(const std::vector<Token> &pattern, const std::vector<Token> &value)
{
    const size_t p = pattern.size();
    const size_t v = value.size();
    if (p == 0 || v < p)
        return std::nullopt;
    for (size_t s = v - p + 1; s-- > 0;) {
        if (sameTokens(value, s, pattern, 0, p))
            return TokenRange{s, s + p};
    }
    return std::nullopt;
}

bool isWordCharacter(QStringView c) { return unicode::isLetter(c) || unicode::isNumber(c); }

std::vector<QString> characters(QStringView text)
{
    std::vector<QString> out;
    for (const auto &g : unicode::graphemes(text))
        out.push_back(text.mid(g.start, g.length()).toString());
    return out;
}

QStringList splitOnWhitespace(const QString &text)
{
    QStringList words;
    for (const Token &t : tokenize(text))
        words.push_back(t.text);
    return words;
}

QString collapseWhitespace(const QString &text) { return splitOnWhitespace(text).join(QLatin1Char(' ')); }

// Drops punctuation both texts share at their ends: trailing first, then leading.
void trimSharedPunctuation(QString &heard, QString &text)
{
    std::vector<QString> h = characters(heard);
    std::vector<QString> t = characters(text);
    auto shared = [](const QString &a, const QString &b) {
        return unicode::equalsExactly(a, b) && !isWordCharacter(a) && !unicode::isWhitespace(a);
    };
    while (!h.empty() && !t.empty() && shared(h.back(), t.back())) {
        h.pop_back();
        t.pop_back();
    }
    size_t lead = 0;
    while (lead < h.size() && lead < t.size() && shared(h[lead], t[lead]))
        ++lead;
    auto join = [lead](const std::vector<QString> &cs) {
        QString out;
        for (size_t i = lead; i < cs.size(); ++i)
            out += cs[i];
        return out;
    };
    heard = join(h);
    text = join(t);
}

// Lower-cased, without symbols and punctuation, white space collapsed.
QString comparisonKey(const QString &text)
{
    QString kept;
    const QString lower = unicode::lowercased(text);
    for (const QString &c : characters(lower)) {
        if (isWordCharacter(c) || unicode::isWhitespace(c))
            kept += c;
    }
    return collapseWhitespace(kept);
}

QString cut(const QString &text, const std::vector<Token> &tokens, size_t first, size_t last)
{
    const qsizetype start = tokens[first].range.start;
    return text.mid(start, tokens[last].range.end - start);
}

}  // namespace

std::vector<Token> tokenize(const QString &text)
{
    std::vector<Token> tokens;
    qsizetype start = -1;
    qsizetype end = 0;
    auto close = [&] {
        if (start < 0)
            return;
        const QString t = text.mid(start, end - start);
        tokens.push_back({t, {start, end}, t.normalized(QString::NormalizationForm_C)});
        start = -1;
    };
    for (const auto &g : unicode::graphemes(text)) {
        if (unicode::isWhitespace(QStringView(text).mid(g.start, g.length()))) {
            close();
            continue;
        }
        if (start < 0)
            start = g.start;
        end = g.end;
    }
    close();
    return tokens;
}

std::optional<unicode::TextRange> locatePastedSpan(const QString &pasted, const QString &value)
{
    const std::vector<Token> tokens = tokenize(value);
    const auto found = locate(tokenize(pasted), tokens);
    if (!found)
        return std::nullopt;
    return unicode::TextRange{tokens[found->start].range.start, tokens[found->end - 1].range.end};
}

bool looksLikeTerm(const QString &text, const SpellCheck &spellCheck)
{
    const std::vector<QString> all = characters(text);
    if (std::any_of(all.begin(), all.end(),
                    [](const QString &c) { return !isWordCharacter(c) && !unicode::isWhitespace(c); }))
        return true;
    if (std::any_of(all.begin(), all.end(), [](const QString &c) { return unicode::isNumber(c); }))
        return true;
    const QStringList words = splitOnWhitespace(text);
    for (const QString &word : words) {
        const std::vector<QString> cs = characters(word);
        if (std::any_of(cs.begin() + std::min<size_t>(1, cs.size()), cs.end(),
                        [](const QString &c) { return unicode::isUppercase(c); }))
            return true;
    }
    if (!spellCheck)
        return false;
    for (const QString &word : words) {
        const std::vector<QString> cs = characters(word);
        if (cs.size() < 2 || !std::all_of(cs.begin(), cs.end(), [](const QString &c) { return unicode::isLetter(c); }))
            continue;
        if (spellCheck(unicode::lowercased(word)))
            return true;
    }
    return false;
}

std::vector<LearnedPair> learnedPairs(const QString &pasted, const QString &baseline, const QString &current,
                                      const SpellCheck &spellCheck)
{
    std::vector<LearnedPair> pairs;
    if (pasted.isEmpty() || unicode::equalsExactly(baseline, current))
        return pairs;
    const std::vector<Token> B = tokenize(baseline);
    const std::vector<Token> C = tokenize(current);
    const auto found = locate(tokenize(pasted), B);
    if (!found)
        return pairs;
    const size_t ps = found->start;
    const size_t pe = found->end;
    const unicode::TextRange span{B[ps].range.start, B[pe - 1].range.end};

    // Anchor the window on the context words that survived the edit.
    const size_t leftLength = std::min(ps, kContextTokens);
    size_t leftAnchor = 0, ls = 0, le = 0;
    for (size_t k = leftLength; k >= 1 && leftAnchor == 0; --k) {
        if (C.size() < k)
            continue;
        for (size_t s = C.size() - k + 1; s-- > 0;) {
            if (sameTokens(C, s, B, ps - k, k)) {
                leftAnchor = k;
                ls = s;
                le = s + k;
                break;
            }
        }
    }
    const size_t rightLength = std::min(B.size() - pe, kContextTokens);
    size_t rightAnchor = 0, re = C.size();
    for (size_t k = rightLength; k >= 1 && rightAnchor == 0; --k) {
        for (size_t s = le; s + k <= C.size(); ++s) {
            if (sameTokens(C, s, B, pe, k)) {
                rightAnchor = k;
                re = s + k;
                break;
            }
        }
    }

    size_t wStart = ps - leftAnchor;
    size_t wEnd = pe + rightAnchor;
    size_t xStart = ls;
    size_t xEnd = re;

    // Drop what both windows share at their ends.
    size_t j = 0;
    while (wStart + j < wEnd && xStart + j < xEnd && B[wStart + j].key == C[xStart + j].key)
        ++j;
    const size_t maxTrailing = std::min(wEnd - wStart - j, xEnd - xStart - j);
    size_t i = 0;
    while (i < maxTrailing && B[wEnd - 1 - i].key == C[xEnd - 1 - i].key)
        ++i;
    wStart += j;
    xStart += j;
    wEnd -= i;
    xEnd -= i;

    const size_t n = wEnd - wStart;
    const size_t m = xEnd - xStart;
    if (n > kMaxWindowTokens || m > kMaxWindowTokens || n == 0 || m == 0)
        return pairs;

    // Longest common subsequence, filled from the back.
    std::vector<std::uint16_t> table((n + 1) * (m + 1), 0);
    auto T = [&](size_t a, size_t b) -> std::uint16_t & { return table[a * (m + 1) + b]; };
    auto equal = [&](size_t a, size_t b) { return B[wStart + a].key == C[xStart + b].key; };
    for (size_t a = n; a-- > 0;) {
        for (size_t b = m; b-- > 0;)
            T(a, b) = equal(a, b) ? std::uint16_t(T(a + 1, b + 1) + 1) : std::max(T(a + 1, b), T(a, b + 1));
    }
    std::vector<std::pair<size_t, size_t>> matches;
    for (size_t a = 0, b = 0; a < n && b < m;) {
        if (equal(a, b)) {
            matches.emplace_back(a, b);
            ++a;
            ++b;
        } else if (T(a + 1, b) >= T(a, b + 1)) {
            ++a;
        } else {
            ++b;
        }
    }
    matches.emplace_back(n, m);

    size_t pa = 0, pb = 0;
    for (const auto &[a, b] : matches) {
        if (pairs.size() >= kMaxPairs)
            break;
        const bool replaced = pa < a && pb < b;
        const size_t firstW = wStart + pa, lastW = wStart + a - 1;
        const size_t firstX = xStart + pb, lastX = xStart + b - 1;
        const size_t heardTokens = a - pa, textTokens = b - pb;
        pa = a + 1;
        pb = b + 1;
        if (!replaced)
            continue;
        if (B[firstW].range.start < span.start || B[lastW].range.end > span.end)
            continue;  // edits of the surrounding words are not the recogniser's
        if (heardTokens > kMaxHunkTokens || textTokens > kMaxHunkTokens)
            continue;
        QString heard = cut(baseline, B, firstW, lastW);
        QString text = cut(current, C, firstX, lastX);
        trimSharedPunctuation(heard, text);
        heard = collapseWhitespace(heard);
        text = collapseWhitespace(text);
        if (heard.isEmpty() || text.isEmpty() || unicode::equalsExactly(heard, text) ||
            comparisonKey(heard) == comparisonKey(text))
            continue;
        if (!looksLikeTerm(text, spellCheck))
            continue;
        LearnedPair pair{heard, text};
        if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end())
            pairs.push_back(std::move(pair));
    }
    return pairs;
}

}  // namespace sorvin::CorrectionDiff
