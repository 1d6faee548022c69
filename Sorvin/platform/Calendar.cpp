#include "platform/Calendar.h"

#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdlib>

namespace sorvin {
namespace {

icu::UnicodeString toIcu(const QString &s)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t *>(s.utf16()), int32_t(s.size()));
}

QString fromIcu(const icu::UnicodeString &s)
{
    return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
}

using Milliseconds = std::chrono::duration<std::int64_t, std::milli>;

UDate toUDate(Date date)
{
    return UDate(std::chrono::floor<Milliseconds>(date).time_since_epoch().count());
}

Date fromUDate(UDate udate) { return Date(std::chrono::duration_cast<Date::duration>(Milliseconds(std::int64_t(udate)))); }

// What a date carries below the millisecond, which the calendar does not see.
Date::duration belowMillisecond(Date date) { return date - std::chrono::floor<Milliseconds>(date); }

}  // namespace

struct Calendar::State {
    std::unique_ptr<icu::Calendar> calendar;
    icu::Locale locale;
    std::unique_ptr<icu::SimpleDateFormat> monthFormat;

    // Points the working calendar at `date`; false when it failed.
    bool at(Date date)
    {
        UErrorCode status = U_ZERO_ERROR;
        calendar->setTime(toUDate(date), status);
        return U_SUCCESS(status);
    }
    std::optional<Date> time()
    {
        UErrorCode status = U_ZERO_ERROR;
        const UDate t = calendar->getTime(status);
        if (U_FAILURE(status))
            return std::nullopt;
        return fromUDate(t);
    }
};

CalendarSettings CalendarSettings::fromEnvironment(const SystemLocale::Environment &envIn)
{
    const SystemLocale::Environment env = envIn ? envIn : [](const char *name) { return QString::fromLocal8Bit(std::getenv(name)); };
    CalendarSettings out;
    for (const char *name : {"LC_ALL", "LC_TIME", "LANG"}) {
        out.locale = SystemLocale::toBcp47(env(name));
        if (!out.locale.isEmpty())
            break;
    }
    if (out.locale.isEmpty())
        out.locale = QStringLiteral("en-US");
    // The zone stays empty: the calendar then asks for the machine's own, as TZ or
    // /etc/localtime name it.
    return out;
}

Calendar::Calendar(const CalendarSettings &settings) : m_state(std::make_unique<State>())
{
    UErrorCode status = U_ZERO_ERROR;
    m_state->locale = icu::Locale::forLanguageTag(settings.locale.toStdString(), status);
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        m_state->locale = icu::Locale::getRoot();
    }
    icu::TimeZone *zone = settings.timeZone.isEmpty() ? icu::TimeZone::detectHostTimeZone()
                                                      : icu::TimeZone::createTimeZone(toIcu(settings.timeZone));
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone, m_state->locale, status);  // adopts the zone
    if (U_FAILURE(status))
        return;
    if (settings.firstWeekday >= 1 && settings.firstWeekday <= 7)
        calendar->setFirstDayOfWeek(UCalendarDaysOfWeek(settings.firstWeekday));
    // A midnight that is skipped gives the first moment after it; one that comes twice, the first.
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);

    auto generator = std::unique_ptr<icu::DateTimePatternGenerator>(
        icu::DateTimePatternGenerator::createInstance(m_state->locale, status));
    if (U_SUCCESS(status)) {
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"MMM"), status);
        auto format = std::make_unique<icu::SimpleDateFormat>(pattern, m_state->locale, status);
        if (U_SUCCESS(status)) {
            format->setCalendar(*calendar);
            m_state->monthFormat = std::move(format);
        }
    }
    m_state->calendar = std::move(calendar);
}

Calendar::Calendar(Calendar &&) noexcept = default;
Calendar &Calendar::operator=(Calendar &&) noexcept = default;
Calendar::~Calendar() = default;

Calendar Calendar::current() { return Calendar(CalendarSettings::fromEnvironment()); }

bool Calendar::isValid() const { return m_state && m_state->calendar; }

int Calendar::firstWeekday() const { return isValid() ? int(m_state->calendar->getFirstDayOfWeek()) : 1; }

std::optional<Date> Calendar::startOfDay(Date date) const
{
    if (!isValid() || !m_state->at(date))
        return std::nullopt;
    icu::Calendar &c = *m_state->calendar;
    for (UCalendarDateFields field : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND})
        c.set(field, 0);
    return m_state->time();
}

std::optional<Date> Calendar::startOfWeek(Date date) const
{
    if (!isValid() || !m_state->at(date))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const int weekday = m_state->calendar->get(UCAL_DAY_OF_WEEK, status);
    if (U_FAILURE(status))
        return std::nullopt;
    const int daysIntoWeek = (weekday - firstWeekday() + 7) % 7;
    const std::optional<Date> firstDay = addingDays(date, -daysIntoWeek);
    return firstDay ? startOfDay(*firstDay) : std::nullopt;
}

std::optional<Date> Calendar::addingDays(Date date, int days) const { return adding(UCAL_DATE, days, date); }

std::optional<Date> Calendar::addingWeeks(Date date, int weeks) const { return adding(UCAL_WEEK_OF_YEAR, weeks, date); }

std::optional<Date> Calendar::adding(int field, int amount, Date date) const
{
    if (!isValid() || !m_state->at(date))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    m_state->calendar->add(UCalendarDateFields(field), amount, status);
    if (U_FAILURE(status))
        return std::nullopt;
    const std::optional<Date> moved = m_state->time();
    return moved ? std::optional<Date>(*moved + belowMillisecond(date)) : std::nullopt;
}

int Calendar::month(Date date) const
{
    if (!isValid() || !m_state->at(date))
        return 0;
    UErrorCode status = U_ZERO_ERROR;
    const int month = m_state->calendar->get(UCAL_MONTH, status);
    return U_SUCCESS(status) ? month + 1 : 0;
}

QDate Calendar::day(Date date) const
{
    if (!isValid() || !m_state->at(date))
        return {};
    UErrorCode status = U_ZERO_ERROR;
    icu::Calendar &c = *m_state->calendar;
    const int year = c.get(UCAL_EXTENDED_YEAR, status), month = c.get(UCAL_MONTH, status) + 1, day = c.get(UCAL_DATE, status);
    return U_SUCCESS(status) ? QDate(year, month, day) : QDate();
}

QTime Calendar::timeOfDay(Date date) const
{
    if (!isValid() || !m_state->at(date))
        return {};
    UErrorCode status = U_ZERO_ERROR;
    icu::Calendar &c = *m_state->calendar;
    const int hour = c.get(UCAL_HOUR_OF_DAY, status), minute = c.get(UCAL_MINUTE, status), second = c.get(UCAL_SECOND, status),
              ms = c.get(UCAL_MILLISECOND, status);
    return U_SUCCESS(status) ? QTime(hour, minute, second, ms) : QTime();
}

QStringList Calendar::shortWeekdaySymbols() const
{
    QStringList out;
    if (!isValid())
        return out;
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(m_state->locale, status);
    if (U_FAILURE(status))
        return out;
    int32_t count = 0;
    // Indexed by UCAL_SUNDAY (1) … UCAL_SATURDAY (7); entry 0 is empty.
    const icu::UnicodeString *names =
        symbols.getWeekdays(count, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::ABBREVIATED);
    for (int32_t i = UCAL_SUNDAY; i <= UCAL_SATURDAY && i < count; ++i)
        out << fromIcu(names[i]);
    return out.size() == 7 ? out : QStringList();
}

QString Calendar::abbreviatedMonth(Date date) const
{
    if (!isValid() || !m_state->monthFormat)
        return {};
    icu::UnicodeString text;
    m_state->monthFormat->format(toUDate(date), text);
    return fromIcu(text);
}

}  // namespace sorvin
