#pragma once

// Character-level text rules shared by the dictionary, the correction diff and the phonetic code.
// "Character" means a user-perceived character (extended grapheme cluster); its properties are
// those of its first scalar unless a function says otherwise. Offsets are UTF-16 positions in
// the QString they came from. Pure and thread-safe.

#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

namespace sorvin::unicode {

// Half-open range of UTF-16 positions.
struct TextRange {
    qsizetype start = 0;
    qsizetype end = 0;

    qsizetype length() const { return end - start; }
    bool operator==(const TextRange &) const = default;
};

// The grapheme clusters of `text`, in order, covering it without gaps.
std::vector<TextRange> graphemes(QStringView text);

bool isLetter(QStringView character);
bool isNumber(QStringView character);
bool isWhitespace(QStringView character);
// A single scalar with the Uppercase property, or a cased character that upper-casing leaves alone.
bool isUppercase(QStringView character);

// Full case mappings without a locale (ß folds to "ss"); results are in NFC.
QString foldCase(QStringView text);
QString lowercased(QStringView text);
QString uppercased(QStringView text);

// String equality up to canonical equivalence (the "exact" comparison of the stores).
bool equalsExactly(QStringView a, QStringView b);
// Equal after full case folding, no locale; accents still count.
bool equalsCaseInsensitive(QStringView a, QStringView b);

// White space and line breaks removed from both ends.
QString trimmed(QStringView text);

// The order file lists use in the current locale: case-insensitive at first, digit runs by
// value, then case, then code points, so that it is total. Negative, zero or positive.
int compareLocalized(QStringView a, QStringView b);
// The same comparison over UTF-8 bytes, for the store's SQL collation.
int compareLocalizedUtf8(const char *a, int aLength, const char *b, int bLength);

// Case-insensitive search for `needle` in `haystack` whose matches begin and end on character
// boundaries of the haystack, mapped back to haystack positions even where folding changes
// lengths. An empty (or empty-folding) needle never matches.
class FoldedSearch {
public:
    FoldedSearch(QStringView needle, QStringView haystack);

    // The first match starting at or after `from`, or an empty range with start -1.
    TextRange next(qsizetype from) const;
    // Whether the characters on both sides of `match` (where there are any) are neither
    // letters nor numbers.
    bool isWholeWord(TextRange match) const;

    // The folded form of a haystack with its character boundaries in both forms.
    struct FoldedText {
        QString original;
        QString folded;
        std::vector<qsizetype> foldedBounds;    // character i starts at foldedBounds[i] in folded
        std::vector<qsizetype> originalBounds;  // ... and at originalBounds[i] in the original
    };

private:
    QString m_needle;
    QStringView m_haystack;
    // Shared with the next search of the same text: applying many dictionary pairs to one
    // transcript folds it once.
    std::shared_ptr<const FoldedText> m_text;
};

}  // namespace sorvin::unicode
