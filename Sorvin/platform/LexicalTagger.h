#pragma once

#include <QString>

#include <vector>

namespace sorvin {

// The lexical class of each word of an English phrase, in order (punctuation and white space
// are not words). A word the tagger knows nothing of is left out.
class LexicalTagger {
public:
    enum class Tag { noun, verb, adjective, adverb, other };

    virtual ~LexicalTagger() = default;
    virtual std::vector<Tag> lexicalTags(const QString &phrase) const = 0;
};

}  // namespace sorvin
