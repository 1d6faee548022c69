#pragma once

// Finds the short word-level replacements a user made inside pasted text, comparing the field's
// value right after the paste with a later one. Pure functions; positions are UTF-16 offsets.

#include "stores/LearnedPair.h"
#include "stores/UnicodeText.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace sorvin::CorrectionDiff {

// A maximal run of non-whitespace characters and where it lies in its text.
struct Token {
    QString text;
    unicode::TextRange range;
    QString key;  // text in NFC, so that canonically equivalent tokens compare equal
};

// Asked with one lower-cased word: true when the spell checker flags it as misspelled. An empty
// function stands for "no spell checker for this language".
using SpellCheck = std::function<bool(const QString &word)>;

std::vector<Token> tokenize(const QString &text);

// The range from the first to the last token of the last occurrence of the pasted text's tokens
// in `value`; nothing when they do not occur or the pasted text has none.
std::optional<unicode::TextRange> locatePastedSpan(const QString &pasted, const QString &value);

// At most three learned pairs, in text order.
std::vector<LearnedPair> learnedPairs(const QString &pasted, const QString &baseline, const QString &current,
                                      const SpellCheck &spellCheck = {});

// Whether a corrected text looks like vocabulary: a symbol, a digit, an inner capital, or (with a
// spell checker) a word of two or more letters that it flags.
bool looksLikeTerm(const QString &text, const SpellCheck &spellCheck = {});

}  // namespace sorvin::CorrectionDiff
