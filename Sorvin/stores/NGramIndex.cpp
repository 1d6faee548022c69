#include "stores/NGramIndex.h"

#include "stores/PhoneticKeys.h"
#include "stores/UnicodeText.h"

#include <QSet>

#include <unordered_set>

namespace sorvin {
namespace {

const QSet<QString> &stopWords()
{
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const char *w :
             {// English
              "a", "an", "the", "and", "or", "but", "of", "to", "in", "on", "at", "for", "with", "by", "from", "as",
              "is", "are", "was", "were", "be", "been", "am", "it", "its", "this", "that", "these", "those", "i",
              "you", "he", "she", "we", "they", "me", "him", "her", "us", "them", "my", "your", "his", "our",
              "their", "so", "if", "then", "than", "not", "no", "yes", "do", "does", "did", "have", "has", "had",
              "can", "could", "would", "should", "will", "just", "very", "also", "there", "here", "what", "which",
              "who", "how", "when", "where", "why", "up", "out", "about", "into", "over", "some", "any", "all",
              "more", "one", "um", "uh", "er", "like", "okay", "ok", "eh", "hmm", "yeah",
              // Swedish
              "och", "att", "det", "en", "ett", "är", "jag", "du", "vi", "de", "ni", "han", "hon", "den", "som",
              "på", "i", "för", "med", "av", "till", "från", "om", "har", "hade", "var", "kan", "ska", "skulle",
              "inte", "ja", "nej", "så", "men", "eller", "här", "där", "vad", "vem", "hur", "när", "min", "din",
              "sin", "vår", "er", "sig", "mig", "dig", "oss", "dem", "man", "också", "bara", "mycket", "alla",
              "alltså", "liksom", "typ", "ba", "öh"})
            set.insert(QString::fromUtf8(w));
        return set;
    }();
    return words;
}

const QChar kPauseMark(0x23F8);

bool keepsAtEdge(QStringView c) { return unicode::isLetter(c) || unicode::isNumber(c) || c == u"#" || c == u"+"; }

struct Token {
    QString text;
    bool hasLetter = false;
    bool hasPause = false;
    bool isStopWord = false;
};

}  // namespace

QString NGramIndex::normalizedToken(const QString &token)
{
    const QString lower = unicode::lowercased(token);
    const auto chars = unicode::graphemes(lower);
    size_t first = 0;
    size_t last = chars.size();
    auto view = [&](size_t i) { return QStringView(lower).mid(chars[i].start, chars[i].length()); };
    while (first < last && !keepsAtEdge(view(first)))
        ++first;
    while (last > first && !keepsAtEdge(view(last - 1)))
        --last;
    if (first == last)
        return {};
    return lower.mid(chars[first].start, chars[last - 1].end - chars[first].start);
}

std::vector<NGramIndex::Observation> NGramIndex::observations(const QString &text, PhoneticLanguage language)
{
    std::vector<Token> tokens;
    qsizetype pieceStart = -1;
    const auto chars = unicode::graphemes(text);
    auto endPiece = [&](qsizetype end) {
        if (pieceStart < 0)
            return;
        Token token;
        token.text = normalizedToken(text.mid(pieceStart, end - pieceStart));
        for (const auto &r : unicode::graphemes(token.text)) {
            if (unicode::isLetter(QStringView(token.text).mid(r.start, r.length()))) {
                token.hasLetter = true;
                break;
            }
        }
        token.hasPause = token.text.contains(kPauseMark);
        token.isStopWord = stopWords().contains(token.text);
        tokens.push_back(std::move(token));
        pieceStart = -1;
    };
    for (const auto &r : chars) {
        if (unicode::isWhitespace(QStringView(text).mid(r.start, r.length())))
            endPiece(r.start);
        else if (pieceStart < 0)
            pieceStart = r.start;
    }
    endPiece(text.size());

    std::vector<Observation> result;
    std::unordered_set<QString> used;
    for (size_t s = 0; s < tokens.size(); ++s) {
        for (int n = 1; n <= 3; ++n) {
            if (tokens.size() - s < size_t(n))
                continue;
            if (result.size() >= size_t(kMaxObservations))
                return result;
            bool usable = true;
            for (size_t t = s; t < s + size_t(n); ++t)
                usable = usable && tokens[t].hasLetter && !tokens[t].hasPause;
            if (!usable || tokens[s].isStopWord || tokens[s + size_t(n) - 1].isStopWord)
                continue;
            QString surface = tokens[s].text;
            for (size_t t = s + 1; t < s + size_t(n); ++t)
                surface += u' ' + tokens[t].text;
            const QString key = phoneticKey(lettersOnly(spokenForm(surface)), language).primary;
            if (key.isEmpty() || !used.insert(key).second)
                continue;
            result.push_back({key, std::move(surface), n});
        }
    }
    return result;
}

}  // namespace sorvin
