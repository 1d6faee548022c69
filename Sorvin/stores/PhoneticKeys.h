#pragma once

// Sound keys of words and phrases: the spoken form of a written term, the English key (Double
// Metaphone without a length limit) and the Swedish key. Pure and thread-safe; nothing fails.

#include "stores/PhoneticLanguage.h"

#include <QByteArray>
#include <QStringList>
#include <QString>

#include <set>
#include <utility>

namespace sorvin {

// The words a person would say for a term, one space apart: "A#" → "ay sharp", "x2.0" →
// "ex two dot zero".
QString spokenForm(const QString &term);

// The text lower-cased, keeping only its letters.
QString lettersOnly(const QString &text);

struct PhoneticKeyPair {
    QString primary;
    QString secondary;
    bool operator==(const PhoneticKeyPair &) const = default;
};

// The key pair of `letters` (the output of lettersOnly). Swedish keys have no alternate.
PhoneticKeyPair phoneticKey(const QString &letters, PhoneticLanguage language);

// The non-empty keys of a term as spoken and as written: 0 to 4 keys.
std::set<QString> phoneticKeys(const QString &term, PhoneticLanguage language);

namespace phonetic {

// Double Metaphone codes of one word, no length limit and no run collapsing (the raw codes, so
// they can be checked against published four-character vectors).
PhoneticKeyPair doubleMetaphone(const QString &word);
// The Swedish sound key, before collapsing.
QString swedishKey(const QString &letters);
// Every run of equal characters reduced to one.
QString collapseRuns(const QString &key);

}  // namespace phonetic

}  // namespace sorvin
