#pragma once

namespace sorvin::inference::lm {

// The character classes of the Qwen split pattern (\p{L}, \p{N}, \s) at Unicode 16.0, the version
// the pattern is proven at. QChar's tables on Debian 12 stop at Unicode 14, and some nine thousand
// later letters (Latin among them) would otherwise split as punctuation.
bool isUnicodeLetter(char32_t c);
bool isUnicodeNumber(char32_t c);
bool isUnicodeWhiteSpace(char32_t c);

}  // namespace sorvin::inference::lm
