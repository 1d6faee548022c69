/*
 * Tags the words of a phrase with the part of speech that WordNet's counts favour. The first
 * lookup or availability check reads the index and exception files into hashes, one pair per part
 * of speech; std::call_once makes concurrent first callers wait for that one load. lexicalTags()
 * splits and normalises the phrase, and tagOf() then tries each word together with its possible
 * base forms. The database does not change after loading, so lookups take no lock.
 */
#include "platform/linux/language/WordNetLexicalTagger.h"

#include <QFile>
#include <QRegularExpression>

#include <optional>

namespace sorvin {
namespace {

// WordNet's parts of speech in the order that breaks ties.
constexpr std::array<std::pair<const char *, LexicalTagger::Tag>, 4> kParts{{
    {"noun", LexicalTagger::Tag::noun},
    {"verb", LexicalTagger::Tag::verb},
    {"adj", LexicalTagger::Tag::adjective},
    {"adv", LexicalTagger::Tag::adverb},
}};

struct Counts {
    int taggedSenses = 0;
    int synsets = 0;
};

// Suffix rules of WordNet's morphology, per part of speech: (ending, replacement).
const std::array<std::vector<std::pair<const char *, const char *>>, 4> &detachments()
{
    // The order within a row matters, because tagOf() stops at the first form the index knows:
    // "hoping" is tried as "hope" before "hop". Adverbs have no suffix rules.
    static const std::array<std::vector<std::pair<const char *, const char *>>, 4> rules{{
        {{"s", ""}, {"ses", "s"}, {"xes", "x"}, {"zes", "z"}, {"ches", "ch"}, {"shes", "sh"}, {"men", "man"}, {"ies", "y"}},
        {{"s", ""}, {"ies", "y"}, {"es", "e"}, {"es", ""}, {"ed", "e"}, {"ed", ""}, {"ing", "e"}, {"ing", ""}},
        {{"er", ""}, {"est", ""}, {"er", "e"}, {"est", "e"}},
        {},
    }};
    return rules;
}

}  // namespace

// Both arrays are indexed by position in kParts, and the rows of detachments() have to keep that
// same order.
struct WordNetLexicalTagger::Database {
    std::array<QHash<QString, Counts>, 4> index;
    std::array<QHash<QString, QStringList>, 4> exceptions;
    bool available = false;
};

WordNetLexicalTagger::WordNetLexicalTagger(QString folder) : m_folder(std::move(folder)) {}

// Defined here because the unique_ptr needs the complete Database type to delete it.
WordNetLexicalTagger::~WordNetLexicalTagger() = default;

const WordNetLexicalTagger::Database &WordNetLexicalTagger::database() const
{
    std::call_once(m_loaded, [this] {
        auto db = std::make_unique<Database>();
        // Stays true only if all four index files open. A missing exception file does not count,
        // and the indexes that did open are used either way.
        bool all = true;
        for (size_t p = 0; p < kParts.size(); ++p) {
            QFile index(m_folder + QStringLiteral("/index.") + QLatin1String(kParts[p].first));
            if (!index.open(QIODevice::ReadOnly)) {
                all = false;
                continue;
            }
            while (!index.atEnd()) {
                const QByteArray line = index.readLine();
                if (line.startsWith(' '))
                    continue;  // the licence header
                const QList<QByteArray> f = line.trimmed().split(' ');
                // lemma pos synset_cnt p_cnt ptr... sense_cnt tagsense_cnt offsets...
                if (f.size() < 6)
                    continue;
                bool ok = false;
                const int synsets = f[2].toInt(&ok);
                const int pointers = f[3].toInt();
                // The pointer symbols vary in number, so the position is computed: with 3
                // pointers, fields 4 to 6 are symbols, field 7 is sense_cnt and field 8 is
                // tagsense_cnt. The test below drops lines too short for that.
                const qsizetype tagged = 4 + pointers + 1;
                if (!ok || tagged >= f.size())
                    continue;
                db->index[p].insert(QString::fromUtf8(f[0]), Counts{f[tagged].toInt(), synsets});
            }
            QFile exc(m_folder + u'/' + QLatin1String(kParts[p].first) + QStringLiteral(".exc"));
            if (exc.open(QIODevice::ReadOnly)) {
                while (!exc.atEnd()) {
                    const QList<QByteArray> f = exc.readLine().trimmed().split(' ');
                    if (f.size() < 2)
                        continue;
                    QStringList lemmas;
                    for (qsizetype i = 1; i < f.size(); ++i)
                        lemmas << QString::fromUtf8(f[i]);
                    db->exceptions[p].insert(QString::fromUtf8(f[0]), lemmas);
                }
            }
        }
        db->available = all;
        m_database = std::move(db);
    });
    return *m_database;
}

bool WordNetLexicalTagger::isAvailable() const { return database().available; }

// For each part of speech the candidates are the word itself, then its irregular base forms, then
// the forms the suffix rules yield. The best count across the four decides; a word found in none
// gives no tag.
std::optional<LexicalTagger::Tag> WordNetLexicalTagger::tagOf(const QString &word) const
{
    const Database &db = database();
    std::optional<Tag> best;
    // Below any real count, so a lemma whose senses were not seen in tagged text can still win.
    Counts bestCounts{-1, -1};
    for (size_t p = 0; p < kParts.size(); ++p) {
        QStringList lemmas{word};
        lemmas << db.exceptions[p].value(word);
        for (const auto &[ending, replacement] : detachments()[p]) {
            const QLatin1String end(ending);
            // The size test keeps at least one character of the word: "s" alone is not cut down to
            // nothing.
            if (word.endsWith(end) && word.size() > end.size())
                lemmas << word.chopped(end.size()) + QLatin1String(replacement);
        }
        for (const QString &lemma : lemmas) {
            const auto it = db.index[p].constFind(lemma);
            if (it == db.index[p].constEnd())
                continue;
            const Counts c = *it;
            // Tagged senses decide before synsets, so 5 and 2 beat 3 and 9. Both comparisons are
            // strict, which leaves a full tie with the earlier part of speech.
            if (c.taggedSenses > bestCounts.taggedSenses
                || (c.taggedSenses == bestCounts.taggedSenses && c.synsets > bestCounts.synsets)) {
                best = kParts[p].second;
                bestCounts = c;
            }
            break;  // the first lemma found stands for this part of speech
        }
    }
    return best;
}

// Words without a tag are left out, so the result can be shorter than the phrase and its positions
// do not map to words.
std::vector<LexicalTagger::Tag> WordNetLexicalTagger::lexicalTags(const QString &phrase) const
{
    // An apostrophe or hyphen counts only between letters or digits: "don't" stays one word, while
    // quotes around a word are not part of it.
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]+(?:['\u2019-][\\p{L}\\p{N}]+)*"));
    std::vector<Tag> tags;
    auto it = word.globalMatch(phrase);
    while (it.hasNext()) {
        const QString w = it.next().captured().toLower();
        QString key = w;
        key.replace(u'-', u'_');
        key.replace(u'\u2019', u'\'');
        if (const auto tag = tagOf(key))
            tags.push_back(*tag);
    }
    return tags;
}

}  // namespace sorvin
