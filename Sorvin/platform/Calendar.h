#pragma once

#include "platform/Clock.h"
#include "platform/SystemLocale.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>

#include <memory>
#include <optional>

namespace sorvin {

// Which calendar the user counts days in.
struct CalendarSettings {
    QString timeZone;      // IANA zone, "Europe/Stockholm"; empty = the machine's zone
    QString locale;        // BCP-47, "sv-SE"
    int firstWeekday = 0;  // 1 = Sunday … 7 = Saturday; 0 = the locale's

    // The user's: LC_ALL, LC_TIME or LANG for the locale (en-US when none is set), the zone
    // that TZ or /etc/localtime names.
    static CalendarSettings fromEnvironment(const SystemLocale::Environment &env = {});
};

// Gregorian day and week arithmetic in one time zone, with the locale's names. Days are
// wall-clock days: they are 23 or 25 hours long across a daylight-saving change, and a day
// whose midnight is skipped starts at its first moment. Every date result is absent when the
// calendar could not be built for the settings. One thread at a time: even its const calls
// change ICU's working state, so a thread that needs one makes its own.
class Calendar {
public:
    explicit Calendar(const CalendarSettings &settings);
    Calendar(Calendar &&) noexcept;
    Calendar &operator=(Calendar &&) noexcept;
    ~Calendar();

    // The user's current calendar.
    static Calendar current();

    bool isValid() const;
    int firstWeekday() const;  // 1 = Sunday

    std::optional<Date> startOfDay(Date date) const;
    // The start of the week that contains `date`, the week beginning on the first weekday.
    std::optional<Date> startOfWeek(Date date) const;
    // The same wall-clock time `days` days (or weeks) later.
    std::optional<Date> addingDays(Date date, int days) const;
    std::optional<Date> addingWeeks(Date date, int weeks) const;
    int month(Date date) const;  // 1 … 12; 0 when invalid
    // The calendar day `date` falls on in the zone; invalid when the calendar is.
    QDate day(Date date) const;
    // The wall-clock time of `date` in the zone; invalid when the calendar is.
    QTime timeOfDay(Date date) const;

    // The short stand-alone weekday names, Sunday first.
    QStringList shortWeekdaySymbols() const;
    // The month of `date` in the locale's abbreviated form ("Jan", "jan.").
    QString abbreviatedMonth(Date date) const;

private:
    std::optional<Date> adding(int field, int amount, Date date) const;  // field: an ICU calendar field

    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace sorvin
