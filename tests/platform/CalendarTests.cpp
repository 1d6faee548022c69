#include "platform/Calendar.h"

#include <gtest/gtest.h>

#include <map>

namespace sorvin {
namespace {

using namespace std::chrono;

Date utc(int y, unsigned m, unsigned d, int hour = 0, int minute = 0)
{
    return Date(sys_days(year_month_day(year(y), month(m), day(d))) + hours(hour) + minutes(minute));
}

Calendar calendar(const char *zone, const char *locale = "en-US", int firstWeekday = 0)
{
    return Calendar(CalendarSettings{QString::fromLatin1(zone), QString::fromLatin1(locale), firstWeekday});
}

TEST(Calendar, DaysStartAtLocalMidnightOrTheFirstMomentAfterIt)
{
    const struct {
        const char *name;
        const char *zone;
        Date date;
        Date start, nextDay;
    } cases[] = {
        {"winter", "Europe/Stockholm", utc(2025, 1, 15, 11), utc(2025, 1, 14, 23), utc(2025, 1, 15, 23)},
        {"late evening, already tomorrow in UTC", "Europe/Stockholm", utc(2025, 6, 1, 22, 30), utc(2025, 6, 1, 22), utc(2025, 6, 2, 22)},
        {"the 23-hour day", "Europe/Stockholm", utc(2025, 3, 30, 12), utc(2025, 3, 29, 23), utc(2025, 3, 30, 22)},
        {"the 25-hour day", "Europe/Stockholm", utc(2025, 10, 26, 22, 30), utc(2025, 10, 25, 22), utc(2025, 10, 26, 23)},
        // Clocks went from midnight straight to one o'clock on 4 November 2018.
        {"a skipped midnight", "America/Sao_Paulo", utc(2018, 11, 4, 15), utc(2018, 11, 4, 3), utc(2018, 11, 5, 2)},
        {"west of UTC", "America/New_York", utc(2025, 1, 15, 3), utc(2025, 1, 14, 5), utc(2025, 1, 15, 5)},
    };
    for (const auto &c : cases) {
        const Calendar cal = calendar(c.zone);
        const std::optional<Date> start = cal.startOfDay(c.date);
        ASSERT_TRUE(start) << c.name;
        EXPECT_EQ(*start, c.start) << c.name;
        const std::optional<Date> next = cal.addingDays(*start, 1);
        ASSERT_TRUE(next) << c.name;
        EXPECT_EQ(cal.startOfDay(*next), c.nextDay) << c.name;
    }
}

TEST(Calendar, WeeksBeginOnTheFirstWeekday)
{
    const Date wednesday = utc(2025, 1, 15, 11);
    const struct {
        const char *locale;
        int pinned, firstWeekday;
        Date weekStart;
    } cases[] = {
        {"en-US", 0, 1, utc(2025, 1, 11, 23)},  // Sunday the 12th
        {"sv-SE", 0, 2, utc(2025, 1, 12, 23)},  // Monday the 13th
        {"en-US", 2, 2, utc(2025, 1, 12, 23)},
        {"sv-SE", 4, 4, utc(2025, 1, 14, 23)},  // Wednesday itself
        {"sv-SE", 5, 5, utc(2025, 1, 8, 23)},   // the Thursday before
    };
    for (const auto &c : cases) {
        const Calendar cal = calendar("Europe/Stockholm", c.locale, c.pinned);
        EXPECT_EQ(cal.firstWeekday(), c.firstWeekday) << c.locale << " " << c.pinned;
        EXPECT_EQ(cal.startOfWeek(wednesday), c.weekStart) << c.locale << " " << c.pinned;
    }
    // Nineteen weeks back across the end of summer time still lands on a midnight.
    const Calendar cal = calendar("Europe/Stockholm", "sv-SE");
    EXPECT_EQ(cal.addingWeeks(utc(2025, 1, 12, 23), -19), utc(2024, 9, 1, 22));
    EXPECT_EQ(cal.month(utc(2024, 9, 30, 22, 30)), 10);  // half past midnight on 1 October
    EXPECT_EQ(cal.day(utc(2024, 9, 30, 22, 30)), QDate(2024, 10, 1));
    EXPECT_EQ(calendar("America/New_York").day(utc(2024, 10, 1, 3)), QDate(2024, 9, 30));
}

TEST(Calendar, NamesFollowTheLocale)
{
    const struct {
        const char *locale;
        const char *sunday, *monday, *september;
    } cases[] = {
        {"en-US", "Sun", "Mon", "Sep"},
        {"sv-SE", "sön", "mån", "sep."},
        {"de-DE", "So", "Mo", "Sep"},
    };
    for (const auto &c : cases) {
        const Calendar cal = calendar("Europe/Stockholm", c.locale);
        const QStringList days = cal.shortWeekdaySymbols();
        ASSERT_EQ(days.size(), 7) << c.locale;
        EXPECT_EQ(days[0], QString::fromUtf8(c.sunday)) << c.locale;
        EXPECT_EQ(days[1], QString::fromUtf8(c.monday)) << c.locale;
        EXPECT_EQ(cal.abbreviatedMonth(utc(2024, 9, 2, 12)), QString::fromUtf8(c.september)) << c.locale;
    }
    // The month is the one of the calendar's zone, not of UTC.
    EXPECT_EQ(calendar("Europe/Stockholm").abbreviatedMonth(utc(2024, 9, 30, 22, 30)), QStringLiteral("Oct"));
}

TEST(Calendar, SettingsComeFromTheTimeLocaleOfTheSession)
{
    const struct {
        std::map<std::string, QString> env;
        const char *locale;
    } cases[] = {
        {{{"LANG", QStringLiteral("en_GB.UTF-8")}, {"LC_TIME", QStringLiteral("sv_SE.UTF-8")}}, "sv-SE"},
        {{{"LC_ALL", QStringLiteral("de_DE.UTF-8")}, {"LC_TIME", QStringLiteral("sv_SE.UTF-8")}}, "de-DE"},
        {{{"LANG", QStringLiteral("fi_FI.UTF-8")}}, "fi-FI"},
        {{{"LANG", QStringLiteral("C")}}, "en-US"},
        {{}, "en-US"},
    };
    for (const auto &c : cases) {
        const CalendarSettings settings = CalendarSettings::fromEnvironment([&c](const char *name) {
            const auto it = c.env.find(name);
            return it == c.env.end() ? QString() : it->second;
        });
        EXPECT_EQ(settings.locale, QString::fromLatin1(c.locale));
        EXPECT_TRUE(settings.timeZone.isEmpty());
        EXPECT_EQ(settings.firstWeekday, 0);
    }
}

}  // namespace
}  // namespace sorvin
