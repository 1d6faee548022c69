#pragma once

#include <QString>

namespace sorvin {

// `text` with every case-insensitive occurrence of `word` that has no letter or number right
// before or after it replaced by `replacement` (inserted as given). The replacement is never
// searched again. An empty word leaves the text unchanged.
QString replaceWholeWord(const QString &word, const QString &replacement, const QString &text);

// Whether `word` occurs in `text` as a whole word by the same rule; false for an empty word or text.
bool containsWholeWord(const QString &word, const QString &text);

}  // namespace sorvin
