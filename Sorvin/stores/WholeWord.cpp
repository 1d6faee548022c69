#include "stores/WholeWord.h"

#include "stores/UnicodeText.h"

namespace sorvin {

QString replaceWholeWord(const QString &word, const QString &replacement, const QString &text)
{
    if (word.isEmpty() || text.isEmpty())
        return text;
    const unicode::FoldedSearch search(word, text);
    QString result;
    qsizetype cursor = 0;
    while (cursor < text.size()) {
        const unicode::TextRange match = search.next(cursor);
        if (match.start < 0)
            break;
        result += QStringView(text).mid(cursor, match.start - cursor);
        if (search.isWholeWord(match))
            result += replacement;
        else
            result += QStringView(text).mid(match.start, match.length());
        cursor = match.end;
    }
    result += QStringView(text).mid(cursor);
    return result;
}

bool containsWholeWord(const QString &word, const QString &text)
{
    if (word.isEmpty() || text.isEmpty())
        return false;
    const unicode::FoldedSearch search(word, text);
    for (qsizetype cursor = 0; cursor < text.size();) {
        const unicode::TextRange match = search.next(cursor);
        if (match.start < 0)
            return false;
        if (search.isWholeWord(match))
            return true;
        cursor = match.end;
    }
    return false;
}

}  // namespace sorvin
