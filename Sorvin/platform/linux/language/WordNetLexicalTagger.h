#pragma once

#include "platform/LexicalTagger.h"

#include <QHash>
#include <QString>

#include <array>
#include <memory>
#include <mutex>

namespace sorvin {

// Lexical classes from the WordNet database (Debian's wordnet-base). WordNet knows nouns, verbs,
// adjectives and adverbs, each with how often its senses were seen in tagged text, but not the
// sentence: a word gets the class its most frequently tagged senses belong to, after reducing
// inflected forms to their lemma (the exception lists and the usual suffix rules). Words WordNet
// lacks (articles, prepositions, names) get no tag. The database is read once, on first use.
class WordNetLexicalTagger final : public LexicalTagger {
public:
    explicit WordNetLexicalTagger(QString folder = QStringLiteral("/usr/share/wordnet"));
    ~WordNetLexicalTagger() override;

    std::vector<Tag> lexicalTags(const QString &phrase) const override;
    // False when the database could not be read (then every word is untagged).
    bool isAvailable() const;

private:
    struct Database;
    const Database &database() const;
    std::optional<Tag> tagOf(const QString &word) const;

    QString m_folder;
    mutable std::once_flag m_loaded;
    mutable std::unique_ptr<Database> m_database;
};

}  // namespace sorvin
