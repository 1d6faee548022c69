#include "cleanup/PromptBuilder.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <memory>

namespace sorvin {

namespace {

icu::UnicodeString toIcu(const QString &s)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t *>(s.utf16()), static_cast<int32_t>(s.size()));
}

QString fromIcu(const icu::UnicodeString &u)
{
    return QString(reinterpret_cast<const QChar *>(u.getBuffer()), u.length());
}

// Compiled once per process; patterns are safe to share between matchers.
std::unique_ptr<icu::RegexPattern> compileCaseInsensitive(const icu::UnicodeString &pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(pattern, UREGEX_CASE_INSENSITIVE, status));
    Q_ASSERT(U_SUCCESS(status));
    return compiled;
}

struct RegexHit {
    TextRange range;
    QString group1;
};

std::vector<RegexHit> allMatches(const icu::RegexPattern &pattern, const QString &text, bool captureGroup)
{
    std::vector<RegexHit> hits;
    const icu::UnicodeString input = toIcu(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    if (U_FAILURE(status))
        return hits;
    while (matcher->find(status) && U_SUCCESS(status)) {
        RegexHit hit;
        hit.range = {matcher->start(status), matcher->end(status)};
        if (captureGroup)
            hit.group1 = fromIcu(matcher->group(1, status));
        hits.push_back(std::move(hit));
    }
    return hits;
}

QString escapedForRegex(const QString &literal)
{
    QString out;
    for (QChar c : literal) {
        if (!c.isLetterOrNumber() && c != QLatin1Char(' '))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

const icu::RegexPattern &listCuePattern()
{
    static const auto pattern = compileCaseInsensitive(
        u"(?:^|[,.;:]\\s+(?:(?:and|och)\\s+)?|\\s+(?:and|och)\\s+)"
        u"(?:till sist|first|then|next|finally|lastly|först|sedan|sen|därefter|slutligen)\\b[,.:]?\\s*");
    return *pattern;
}

const icu::RegexPattern &numberedCuePattern()
{
    static const auto pattern = compileCaseInsensitive(
        u"(?:^|\\s+)(?:(?:and|och)\\s+)?"
        u"(till sist|first|then|finally|lastly|först|sedan|därefter|slutligen)\\b[,.:]?\\s*");
    return *pattern;
}

const icu::RegexPattern &cueWordPattern()
{
    static const auto pattern = [] {
        QStringList ordered = PromptBuilder::cueWords();
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const QString &a, const QString &b) { return a.size() > b.size(); });
        QStringList escaped;
        for (const QString &w : ordered)
            escaped << escapedForRegex(w);
        const QString source = QStringLiteral("\\b(?:") + escaped.join(QLatin1Char('|')) + QStringLiteral(")\\b");
        return compileCaseInsensitive(toIcu(source));
    }();
    return *pattern;
}

bool isSentenceTerminator(QChar c)
{
    return c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('?');
}

bool isSentenceClosing(QChar c)
{
    switch (c.unicode()) {
    case '.': case '!': case '?': case '"': case '\'': case ')': case ']': case '}':
    case 0x201D: case 0x2019: case 0x00BB:
        return true;
    default:
        return false;
    }
}

}  // namespace

// ---- Constant tables ------------------------------------------------------------------------

const QStringList &PromptBuilder::cueWords()
{
    static const QStringList list{
        QStringLiteral("first"),   QStringLiteral("then"),      QStringLiteral("next"),
        QStringLiteral("finally"), QStringLiteral("lastly"),    QStringLiteral("först"),
        QStringLiteral("sedan"),   QStringLiteral("sen"),       QStringLiteral("därefter"),
        QStringLiteral("slutligen"), QStringLiteral("till sist")};
    return list;
}

const QStringList &PromptBuilder::closingCues()
{
    static const QStringList list{QStringLiteral("finally"), QStringLiteral("lastly"),
                                  QStringLiteral("till sist"), QStringLiteral("slutligen")};
    return list;
}

const QStringList &PromptBuilder::fillerWords()
{
    static const QStringList list{
        QStringLiteral("um"),     QStringLiteral("uh"),     QStringLiteral("er"),  QStringLiteral("like"),
        QStringLiteral("you know"), QStringLiteral("eh"),   QStringLiteral("alltså"), QStringLiteral("liksom"),
        QStringLiteral("typ"),    QStringLiteral("ba"),     QStringLiteral("öh"),  QStringLiteral("hmm")};
    return list;
}

// ---- Unicode helpers ------------------------------------------------------------------------

QStringList PromptBuilder::words(const QString &text)
{
    QStringList out;
    for (const TextRange &r : wordRanges(text))
        out << text.mid(r.start, r.length());
    return out;
}

int PromptBuilder::wordCount(const QString &text)
{
    return static_cast<int>(wordRanges(text).size());
}

QString PromptBuilder::lowercased(const QString &text)
{
    icu::UnicodeString u = toIcu(text);
    u.toLower(icu::Locale::getRoot());
    return fromIcu(u);
}

QString PromptBuilder::trimmingPunctuation(const QString &text)
{
    const auto *s = reinterpret_cast<const char16_t *>(text.utf16());
    const int32_t n = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < n) {
        int32_t next = start;
        UChar32 c;
        U16_NEXT(s, next, n, c);
        if (!u_ispunct(c))
            break;
        start = next;
    }
    int32_t end = n;
    while (end > start) {
        int32_t prev = end;
        UChar32 c;
        U16_PREV(s, start, prev, c);
        if (!u_ispunct(c))
            break;
        end = prev;
    }
    return text.mid(start, end - start);
}

QString PromptBuilder::trimmingSpacesAndTabs(const QString &text)
{
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

bool PromptBuilder::containsLineBreak(const QString &text)
{
    for (QChar c : text) {
        switch (c.unicode()) {
        case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
            return true;
        default:
            break;
        }
    }
    return false;
}

// ---- Words and their indexes ----------------------------------------------------------------

std::vector<TextRange> PromptBuilder::wordRanges(const QString &text)
{
    std::vector<TextRange> ranges;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && text[i].isSpace())
            ++i;
        if (i == n)
            break;
        const qsizetype start = i;
        while (i < n && !text[i].isSpace())
            ++i;
        ranges.push_back({start, i});
    }
    return ranges;
}

std::optional<WordRange> PromptBuilder::wordIndexRange(TextRange range, const std::vector<TextRange> &words)
{
    int first = -1;
    int last = -1;
    for (int k = 0; k < static_cast<int>(words.size()); ++k) {
        if (first < 0 && words[k].end > range.start)
            first = k;
        if (words[k].start < range.end)
            last = k;
    }
    if (first < 0 || last < 0 || first > last)
        return std::nullopt;
    return WordRange{first, last + 1};
}

// ---- Spoken lists ---------------------------------------------------------------------------

std::optional<std::vector<PromptBuilder::CueMatch>> PromptBuilder::cueMatches(const QString &text)
{
    const auto listed = allMatches(listCuePattern(), text, false);
    if (listed.size() >= 3) {
        std::vector<CueMatch> out;
        for (const auto &hit : listed)
            out.push_back({hit.range, QString()});
        return out;
    }
    const auto numbered = allMatches(numberedCuePattern(), text, true);
    if (numbered.size() < 3)
        return std::nullopt;
    std::vector<CueMatch> out;
    bool opens = false;
    bool closes = false;
    for (const auto &hit : numbered) {
        const QString cue = lowercased(hit.group1);
        opens = opens || cue == QLatin1String("first") || cue == QStringLiteral("först");
        closes = closes || closingCues().contains(cue);
        out.push_back({hit.range, cue});
    }
    if (!opens || !closes)
        return std::nullopt;
    return out;
}

std::vector<PromptBuilder::EnumerationSegment> PromptBuilder::enumerationSegments(const QString &text)
{
    std::vector<EnumerationSegment> segments;
    QStringList pieces;
    qsizetype from = 0;
    for (qsizetype k = 0; k <= text.size(); ++k) {
        if (k < text.size() && text[k] != QLatin1Char(',') && text[k] != QLatin1Char(':'))
            continue;
        if (k > from)
            pieces << text.mid(from, k - from);
        from = k + 1;
    }
    const QStringList separators{QStringLiteral(" and "), QStringLiteral(" och ")};
    for (const QString &piece : pieces) {
        std::vector<std::pair<QString, bool>> parts{{piece, false}};
        for (const QString &separator : separators) {
            std::vector<std::pair<QString, bool>> cut;
            for (const auto &[part, flag] : parts) {
                const QStringList components = part.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
                for (qsizetype k = 0; k < components.size(); ++k)
                    cut.emplace_back(components[k], k == 0 ? flag : true);
            }
            parts = std::move(cut);
        }
        for (const auto &[part, flag] : parts) {
            int content = 0;
            for (const QString &word : words(part)) {
                const QString trimmed = trimmingPunctuation(word);
                if (!trimmed.isEmpty() && !fillerWords().contains(lowercased(trimmed)))
                    ++content;
            }
            if (content > 0)
                segments.push_back({trimmingSpacesAndTabs(part), content, flag});
        }
    }
    return segments;
}

namespace {
bool isShort(const PromptBuilder::EnumerationSegment &s) { return s.wordCount <= 2; }
}  // namespace

std::optional<PromptBuilder::ItemRun> PromptBuilder::shortItemRun(const std::vector<EnumerationSegment> &segments)
{
    int runStart = 0;
    int runLen = 0;
    for (int k = 0; k < static_cast<int>(segments.size()); ++k) {
        const auto &segment = segments[k];
        if (isShort(segment)) {
            if (runLen == 0)
                runStart = k;
            ++runLen;
            if (runLen == 3)
                return ItemRun{runStart, runLength(segments, runStart)};
            continue;
        }
        if (runLen == 2 && segment.fromAndSplit)
            return ItemRun{runStart, 3};
        runLen = 0;
    }
    return std::nullopt;
}

int PromptBuilder::runLength(const std::vector<EnumerationSegment> &segments, int start)
{
    int count = 0;
    for (int k = start; k < static_cast<int>(segments.size()); ++k) {
        if (isShort(segments[k])) {
            ++count;
            continue;
        }
        return segments[k].fromAndSplit && count >= 2 ? count + 1 : count;
    }
    return count;
}

std::optional<TextRange> PromptBuilder::enumerationRange(const QString &text)
{
    const auto segments = enumerationSegments(text);
    const auto run = shortItemRun(segments);
    if (!run)
        return std::nullopt;
    const int last = std::min(static_cast<int>(segments.size()), run->start + run->length) - 1;
    std::vector<std::optional<TextRange>> found(segments.size());
    qsizetype cursor = 0;
    for (size_t k = 0; k < segments.size(); ++k) {
        const qsizetype at = text.indexOf(segments[k].text, cursor, Qt::CaseSensitive);
        if (at < 0)
            continue;
        found[k] = TextRange{at, at + segments[k].text.size()};
        cursor = found[k]->end;
    }
    if (last < run->start || !found[run->start] || !found[last])
        return std::nullopt;
    return TextRange{found[run->start]->start, found[last]->end};
}

std::vector<WordRange> PromptBuilder::spokenListWordRanges(const QString &text)
{
    const auto words = wordRanges(text);
    std::vector<WordRange> out;
    if (words.empty())
        return out;
    const auto cues = allMatches(cueWordPattern(), text, false);
    if (cues.size() >= 2) {
        if (auto r = wordIndexRange({cues.front().range.start, cues.back().range.end}, words))
            out.push_back(*r);
    }
    if (auto matches = cueMatches(text)) {
        if (auto r = wordIndexRange({matches->front().range.start, text.size()}, words))
            out.push_back(*r);
    }
    if (auto range = enumerationRange(text)) {
        if (auto r = wordIndexRange(*range, words))
            out.push_back(*r);
    }
    return out;
}

// ---- Sentence gaps and paragraph breaks -----------------------------------------------------

std::vector<TextRange> PromptBuilder::sentenceGapRanges(const QString &text)
{
    std::vector<TextRange> gaps;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (!isSentenceTerminator(text[i])) {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < n && isSentenceClosing(text[j]))
            ++j;
        if (j >= n)
            break;
        if (!text[j].isSpace()) {
            i = j;
            continue;
        }
        qsizetype k = j;
        while (k < n && text[k].isSpace())
            ++k;
        if (k >= n)
            break;
        gaps.push_back({j, k});
        i = k;
    }
    return gaps;
}

QString PromptBuilder::insertParagraphBreaks(const std::vector<int> &ordinals, const QString &text)
{
    if (ordinals.empty() || containsLineBreak(text))
        return text;
    const auto gaps = sentenceGapRanges(text);
    for (int ordinal : ordinals) {
        if (ordinal < 1 || ordinal > static_cast<int>(gaps.size()))
            return text;
    }
    const std::set<int> chosen(ordinals.begin(), ordinals.end());
    QString out;
    qsizetype cursor = 0;
    for (int ordinal : chosen) {
        const TextRange &gap = gaps[ordinal - 1];
        out += text.mid(cursor, gap.start - cursor);
        out += QStringLiteral("\n\n");
        cursor = gap.end;
    }
    out += text.mid(cursor);
    return out;
}

}  // namespace sorvin
