#pragma once

#include "platform/LocaleServices.h"
#include "platform/MainQueue.h"

#include <map>

namespace sorvin::test {

// English names and dates without ICU: enough for the windows' texts to be checked exactly.
class FakeLocaleServices final : public LocaleServices {
public:
    std::map<QString, QString> localeNames{{QStringLiteral("en-US"), QStringLiteral("English (United States)")},
                                           {QStringLiteral("en-GB"), QStringLiteral("English (United Kingdom)")},
                                           {QStringLiteral("sv-SE"), QStringLiteral("Swedish (Sweden)")}};
    std::map<QString, QString> languageNames{{QStringLiteral("en"), QStringLiteral("English")},
                                             {QStringLiteral("sv"), QStringLiteral("Swedish")}};
    int weekStart = 1;

    QString localeDisplayName(const QString &identifier) const override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return lookup(localeNames, identifier);
    }
    QString languageDisplayName(const QString &code) const override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return lookup(languageNames, code);
    }
    QString abbreviatedMonth(const QDate &date) const override
    {
        SORVIN_MAIN_THREAD_ONLY();
        static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        return QString::fromLatin1(months[date.month() - 1]);
    }
    QStringList shortWeekdaySymbols() const override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return {QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
                QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat")};
    }
    int firstWeekday() const override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return weekStart;
    }
    QString mediumDate(const QDate &date) const override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return abbreviatedMonth(date) + u' ' + QString::number(date.day()) + QStringLiteral(", ") +
               QString::number(date.year());
    }
    QString relativeDay(const QDate &date, const QDate &today) const override
    {
        SORVIN_MAIN_THREAD_ONLY();
        if (date == today)
            return QStringLiteral("Today");
        if (date.addDays(1) == today)
            return QStringLiteral("Yesterday");
        return mediumDate(date);
    }

private:
    static QString lookup(const std::map<QString, QString> &table, const QString &key)
    {
        const auto it = table.find(key);
        return it == table.end() ? key : it->second;
    }
};

}  // namespace sorvin::test
