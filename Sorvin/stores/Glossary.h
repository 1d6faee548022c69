#pragma once

#include "stores/PhoneticLanguage.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace sorvin {

// One term of a field's glossary and the ways a recogniser tends to hear it.
struct GlossaryTerm {
    QString term;        // the usual written form, e.g. "kubectl"
    QStringList spoken;  // e.g. "cube control"; may be empty

    bool operator==(const GlossaryTerm &) const = default;

    // The keys of the term and of every spoken form.
    std::set<QString> phoneticKeys(PhoneticLanguage language) const;
};

inline size_t qHash(const GlossaryTerm &t, size_t seed = 0)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, t.term);
    seed = combine(seed, t.spoken.size());
    for (const QString &s : t.spoken)
        seed = combine(seed, s);
    return seed;
}

// The terms of one vocabulary domain, read from "<domain>.json" among the installed resources:
// {"terms": [{"term": "kubectl", "spoken": ["cube control"]}, ...]}. Immutable once built.
class Glossary {
public:
    Glossary() = default;
    explicit Glossary(std::vector<GlossaryTerm> terms);

    static const Glossary &empty();
    // The cached glossary of a domain's raw value; read at most once per process run.
    static Glossary named(const QString &name);
    // Reads and decodes the file; the empty glossary on any failure (all or nothing).
    static Glossary load(const QString &name);
    // The same over the given bundle roots: in each, "<name>.json" first, then
    // "Glossaries/<name>.json". A name that is not a plain file stem loads nothing.
    static Glossary load(const QString &name, const QStringList &roots);
    // Where the application's resources are: share/sorvin beside the program's bin/.
    static QStringList resourceRoots();

    const std::vector<GlossaryTerm> &terms() const { return m_terms; }
    const QSet<QString> &lowercasedTerms() const { return m_lowercasedTerms; }
    bool isEmpty() const { return m_terms.empty(); }

    // The glossary's own written form of the candidate (case ignored, trimmed); spoken forms
    // never match.
    std::optional<QString> matchingTerm(const QString &candidate) const;
    // Terms by phonetic key, in file order, each at most once per key. Built on every call.
    std::unordered_map<QString, std::vector<GlossaryTerm>> phoneticIndex(PhoneticLanguage language) const;

private:
    std::vector<GlossaryTerm> m_terms;
    QSet<QString> m_lowercasedTerms;
};

// The process-wide cache of loaded glossaries; a failed load is cached too. The lock is held for
// the whole lookup so two callers asking at once load a file once.
class GlossaryCache {
public:
    using Loader = std::function<Glossary(const QString &name)>;
    explicit GlossaryCache(Loader loader) : m_loader(std::move(loader)) {}

    static GlossaryCache &shared();
    Glossary named(const QString &name);

private:
    Loader m_loader;
    std::mutex m_lock;
    std::unordered_map<QString, Glossary> m_glossaries;
};

}  // namespace sorvin
