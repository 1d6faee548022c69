#pragma once

// Names and dates in the user's language: locale and language names, month and weekday labels,
// medium and relative dates. Main thread only.

#include <QDate>
#include <QString>
#include <QStringList>

namespace sorvin {

class LocaleServices {
public:
    virtual ~LocaleServices() = default;

    // "en-GB" → "English (United Kingdom)", in the user's language; the identifier itself when
    // nothing better is known.
    virtual QString localeDisplayName(const QString &identifier) const = 0;
    // "sv" → "Swedish".
    virtual QString languageDisplayName(const QString &languageCode) const = 0;

    // The abbreviated month name of `date` as the user's locale writes it alone ("Mar").
    virtual QString abbreviatedMonth(const QDate &date) const = 0;
    // The short stand-alone weekday names, Sunday first (7 entries).
    virtual QStringList shortWeekdaySymbols() const = 0;
    // The first day of the week: 1 Sunday, 2 Monday, … 7 Saturday.
    virtual int firstWeekday() const = 0;

    // "12 Mar 2026" in the user's locale.
    virtual QString mediumDate(const QDate &date) const = 0;
    // "Today", "Yesterday" (the locale's words), else the medium date.
    virtual QString relativeDay(const QDate &date, const QDate &today) const = 0;
};

}  // namespace sorvin
