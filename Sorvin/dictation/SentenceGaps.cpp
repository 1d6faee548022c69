/*
 * Finds the white space between sentences and swaps chosen stretches of it for blank lines.
 * sentenceGapRanges scans once from left to right, and insertParagraphBreaks looks its 1-based
 * ordinals up in that list, so both must see the same text.
 */
#include "dictation/SentenceGaps.h"

#include <set>

namespace sorvin {

namespace {

bool isSentenceTerminator(QChar c)
{
    return c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('?');
}

// Includes the terminators themselves, so that "?!" or an ellipsis is passed over as one sentence
// end.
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

bool containsLineBreak(const QString &text)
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

std::vector<TextRange> sentenceGapRanges(const QString &text)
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
        // A terminator inside a word is no gap: in "3.14" the scan resumes at the 1.
        if (!text[j].isSpace()) {
            i = j;
            continue;
        }
        qsizetype k = j;
        while (k < n && text[k].isSpace())
            ++k;
        if (k >= n)
            break;
        // "Hi. Yes? No." gives {3, 4} and {8, 9}; its last full stop runs into the end of the text
        // and adds nothing.
        gaps.push_back({j, k});
        i = k;
    }
    return gaps;
}

QString insertParagraphBreaks(const std::vector<int> &ordinals, const QString &text)
{
    if (ordinals.empty() || containsLineBreak(text))
        return text;
    const auto gaps = sentenceGapRanges(text);
    for (int ordinal : ordinals) {
        if (ordinal < 1 || ordinal > static_cast<int>(gaps.size()))
            return text;
    }
    // The set sorts and removes duplicates, which the forward-only cursor relies on: {2, 1, 2}
    // breaks once at each of gaps 1 and 2.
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
