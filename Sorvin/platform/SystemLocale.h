#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace sorvin {

// The user's language preferences as the session states them (LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG), in BCP-47 form ("sv-SE").
struct SystemLocale {
    QStringList preferredLanguages;  // most preferred first
    QString localeIdentifier;        // the current locale, e.g. "en-US"

    using Environment = std::function<QString(const char *)>;
    static SystemLocale fromEnvironment(const Environment &env = {});

    // "sv_SE.UTF-8@euro" → "sv-SE"; "C", "POSIX" and "" → "".
    static QString toBcp47(const QString &posixLocale);
    // The language subtag, lower-cased: "sv-SE" → "sv"; "" for none.
    static QString languageCode(const QString &identifier);
};

}  // namespace sorvin
