#pragma once

// Where the sentences of a text meet, and the paragraph breaks placed there. The transcript's
// paragraph marks and the clean-up passes both count sentences this way. Offsets are UTF-16 units.

#include <QString>

#include <vector>

namespace sorvin {

// A half-open range of UTF-16 offsets into a text.
struct TextRange {
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype length() const { return end - start; }
    bool operator==(const TextRange &) const = default;
};

bool containsLineBreak(const QString &text);
// The white space after each sentence's closing punctuation, in order; none after the last.
std::vector<TextRange> sentenceGapRanges(const QString &text);
// `text` with the gaps numbered by `ordinals` (1-based) replaced by a blank line; `text` itself
// when any ordinal is out of range or the text already has line breaks.
QString insertParagraphBreaks(const std::vector<int> &ordinals, const QString &text);

}  // namespace sorvin
