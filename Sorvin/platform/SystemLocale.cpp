#include "platform/SystemLocale.h"

#include <cstdlib>

namespace sorvin {

QString SystemLocale::toBcp47(const QString &posixLocale)
{
    QString s = posixLocale.trimmed();
    const auto cut = [&s](QChar c) {
        const int i = s.indexOf(c);
        if (i >= 0)
            s.truncate(i);
    };
    cut(u'.');
    cut(u'@');
    if (s.isEmpty() || s == u"C" || s == u"POSIX")
        return {};
    s.replace(u'_', u'-');
    return s;
}

QString SystemLocale::languageCode(const QString &identifier)
{
    QString s = identifier;
    for (QChar sep : {QChar(u'-'), QChar(u'_')}) {
        const int i = s.indexOf(sep);
        if (i >= 0)
            s.truncate(i);
    }
    s = s.toLower();
    for (QChar c : s) {
        if (c < u'a' || c > u'z')
            return {};
    }
    return s;
}

SystemLocale SystemLocale::fromEnvironment(const Environment &envIn)
{
    const Environment env = envIn ? envIn : [](const char *name) { return QString::fromLocal8Bit(std::getenv(name)); };
    SystemLocale out;

    QString current;
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        current = toBcp47(env(name));
        if (!current.isEmpty())
            break;
    }
    out.localeIdentifier = current.isEmpty() ? QStringLiteral("en-US") : current;

    // LANGUAGE is a priority list, honoured (as by gettext) only when a real locale is set.
    if (!current.isEmpty()) {
        for (const QString &item : env("LANGUAGE").split(u':', Qt::SkipEmptyParts)) {
            const QString id = toBcp47(item);
            if (!id.isEmpty() && !out.preferredLanguages.contains(id))
                out.preferredLanguages << id;
        }
    }
    if (!current.isEmpty() && !out.preferredLanguages.contains(current))
        out.preferredLanguages << current;
    return out;
}

}  // namespace sorvin
