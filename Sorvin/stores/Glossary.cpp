#include "stores/Glossary.h"

#include "platform/ProgramLocation.h"
#include "stores/PhoneticKeys.h"
#include "stores/UnicodeText.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace sorvin {
namespace {

std::optional<std::vector<GlossaryTerm>> decode(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue terms = document.object().value(QStringLiteral("terms"));
    if (!terms.isArray())
        return std::nullopt;
    std::vector<GlossaryTerm> result;
    for (const QJsonValue &entry : terms.toArray()) {
        if (!entry.isObject())
            return std::nullopt;
        const QJsonObject object = entry.toObject();
        const QJsonValue term = object.value(QStringLiteral("term"));
        if (!term.isString())
            return std::nullopt;
        GlossaryTerm decoded{term.toString(), {}};
        const QJsonValue spoken = object.value(QStringLiteral("spoken"));
        if (spoken.isArray()) {
            for (const QJsonValue &form : spoken.toArray()) {
                if (!form.isString())
                    return std::nullopt;
                decoded.spoken << form.toString();
            }
        } else if (!spoken.isUndefined() && !spoken.isNull()) {
            return std::nullopt;
        }
        result.push_back(std::move(decoded));
    }
    return result;
}

}  // namespace

std::set<QString> GlossaryTerm::phoneticKeys(PhoneticLanguage language) const
{
    std::set<QString> keys = sorvin::phoneticKeys(term, language);
    for (const QString &form : spoken)
        keys.merge(sorvin::phoneticKeys(form, language));
    keys.erase(QString());
    return keys;
}

Glossary::Glossary(std::vector<GlossaryTerm> terms) : m_terms(std::move(terms))
{
    for (const auto &t : m_terms)
        m_lowercasedTerms.insert(t.term.toLower());
}

const Glossary &Glossary::empty()
{
    static const Glossary glossary;
    return glossary;
}

QStringList Glossary::resourceRoots()
{
    if (!QCoreApplication::instance())
        return {};
    return {ProgramLocation::current().resourceFolder()};
}

Glossary Glossary::load(const QString &name) { return load(name, resourceRoots()); }

Glossary Glossary::load(const QString &name, const QStringList &roots)
{
    // The name becomes part of a path: only a plain stem may.
    static const QRegularExpression plainStem(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (!plainStem.match(name).hasMatch())
        return empty();
    const QString file = name + QStringLiteral(".json");
    for (const QString &root : roots) {
        for (const QString &path : {root + u'/' + file, root + QStringLiteral("/Glossaries/") + file}) {
            if (!QFileInfo(path).isFile())
                continue;
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                return empty();
            const auto terms = decode(f.readAll());
            return terms ? Glossary(std::move(*terms)) : empty();
        }
    }
    return empty();
}

Glossary Glossary::named(const QString &name) { return GlossaryCache::shared().named(name); }

std::optional<QString> Glossary::matchingTerm(const QString &candidate) const
{
    const QString trimmed = unicode::trimmed(candidate);
    if (!m_lowercasedTerms.contains(trimmed.toLower()))
        return std::nullopt;
    for (const auto &t : m_terms) {
        if (t.term.compare(trimmed, Qt::CaseInsensitive) == 0)
            return t.term;
    }
    return std::nullopt;
}

std::unordered_map<QString, std::vector<GlossaryTerm>> Glossary::phoneticIndex(PhoneticLanguage language) const
{
    std::unordered_map<QString, std::vector<GlossaryTerm>> index;
    for (const auto &t : m_terms) {
        for (const QString &key : t.phoneticKeys(language))
            index[key].push_back(t);
    }
    return index;
}

GlossaryCache &GlossaryCache::shared()
{
    static GlossaryCache cache([](const QString &name) { return Glossary::load(name); });
    return cache;
}

Glossary GlossaryCache::named(const QString &name)
{
    const std::lock_guard guard(m_lock);
    const auto found = m_glossaries.find(name);
    if (found != m_glossaries.end())
        return found->second;
    return m_glossaries.emplace(name, m_loader(name)).first->second;
}

}  // namespace sorvin
