/*
 * Pins down the exact text that numbers, times, sizes, dates and language names turn into under
 * Swedish and English. The number formats read the program-wide default locale, so those tests
 * switch it through a scope object that puts it back. The ICU services are given their locale when
 * constructed and need no such switch.
 */
#include "platform/NumberFormats.h"
#include "platform/linux/language/IcuLocaleServices.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>

using namespace sorvin;

namespace {

// The program's locale for one test; the C library's numeric locale too, where it is installed.
class LocaleScope {
public:
    // The old default is copied in the initialiser, before the body replaces it.
    explicit LocaleScope(const char *name) : m_before(QLocale())
    {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        // Where the locale is not installed, setlocale returns null and changes nothing, so the
        // test still runs but with the C library's full stop.
        std::setlocale(LC_NUMERIC, (QByteArray(name) + ".UTF-8").constData());
    }
    ~LocaleScope()
    {
        QLocale::setDefault(m_before);
        std::setlocale(LC_NUMERIC, "C");
    }

private:
    QLocale m_before;
};

}  // namespace

TEST(NumberFormats, OneDecimalRoundsTiesLikeCWithAFullStopInEveryLocale)
{
    LocaleScope swedish("sv_SE");
    struct Case {
        double value;
        const char *text;
    };
    // Only values that binary holds exactly are true ties and go to the even digit: 0.25 gives
    // 0.2. 0.35 is stored slightly below and gives 0.3, while 1.35 is stored slightly above and
    // gives 1.4.
    const std::vector<Case> cases = {
        {0.25, "0.2"},  {0.35, "0.3"}, {1.25, "1.2"}, {1.35, "1.4"}, {0.05, "0.1"},
        {6.0, "6.0"},   {7.5, "7.5"},  {0.84, "0.8"}, {-0.25, "-0.2"}, {1234.56, "1234.6"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formats::oneDecimal(c.value), QString::fromLatin1(c.text)) << c.value;
    EXPECT_EQ(formats::plainInteger(12345), QStringLiteral("12345"));
}

TEST(NumberFormats, GroupedIntegersTimesAndBytes)
{
    {
        LocaleScope english("en_US");
        EXPECT_EQ(formats::groupedInteger(12345), QStringLiteral("12,345"));
        // Only the start is compared, since the space before PM differs between versions of the
        // locale data.
        EXPECT_TRUE(formats::shortTime(QTime(14, 5)).startsWith(QStringLiteral("2:05"))) << formats::shortTime(QTime(14, 5)).toStdString();
    }
    {
        LocaleScope swedish("sv_SE");
        EXPECT_EQ(formats::groupedInteger(12345), QStringLiteral("12\u00a0345"));
        EXPECT_EQ(formats::shortTime(QTime(14, 5)), QStringLiteral("14:05"));
    }
    struct Case {
        std::int64_t bytes;
        const char *text;
    };
    // Units step by 1024 here: 1536 / 1024 is 1.50 KB.
    const std::vector<Case> cases = {
        {512, "512 bytes"}, {1536, "1.50 KB"}, {482995000, "460.62 MB"}, {2405181686, "2.24 GB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formats::byteCount(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(NumberFormats, DownloadSizesAndProgressInGigabytes)
{
    // Gigabytes here are 1000-based, unlike byteCount's: 3,479,000,000 is 3.479 and rounds to 3.5.
    EXPECT_EQ(formats::gigabytes(3'479'000'000), QStringLiteral("3.5"));
    EXPECT_EQ(formats::gigabytes(969'000'000), QStringLiteral("1.0"));
    // The amount done is fraction times total: 0.48 of 2.51 GB is 1.2048, shown as 1.2. Without a
    // total only the percentage remains.
    const struct {
        double fraction;
        std::optional<std::int64_t> total;
        const char *text;
    } cases[] = {
        {0.48, 2'510'000'000, "1.2 of 2.5 GB · 48%"},
        {0.0, 969'000'000, "0.0 of 1.0 GB · 0%"},
        {1.0, 969'000'000, "1.0 of 1.0 GB · 100%"},
        {1.7, 969'000'000, "1.0 of 1.0 GB · 100%"},  // a service that overshoots
        {0.256, std::nullopt, "26%"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formats::downloadProgress(c.fraction, c.total), QString::fromUtf8(c.text)) << c.fraction;
}

TEST(IcuLocaleServices, NamesAndDatesInSwedishAndEnglish)
{
    const IcuLocaleServices swedish(QStringLiteral("sv_SE"));
    EXPECT_EQ(swedish.languageDisplayName(QStringLiteral("en")), QStringLiteral("Engelska"));
    EXPECT_EQ(swedish.localeDisplayName(QStringLiteral("en-GB")), QStringLiteral("Engelska (Storbritannien)"));
    EXPECT_EQ(swedish.abbreviatedMonth(QDate(2026, 3, 2)), QStringLiteral("mars"));
    // Days count from Sunday as 1, so Monday is 2. The weekday symbols below start with Sunday
    // too, even where the week does not.
    EXPECT_EQ(swedish.firstWeekday(), 2) << "the week starts on Monday";
    ASSERT_EQ(swedish.shortWeekdaySymbols().size(), 7);
    EXPECT_EQ(swedish.shortWeekdaySymbols().front(), QStringLiteral("sön"));

    const IcuLocaleServices english(QStringLiteral("en_US"));
    EXPECT_EQ(english.languageDisplayName(QStringLiteral("sv")), QStringLiteral("Swedish"));
    EXPECT_EQ(english.localeDisplayName(QStringLiteral("en-US")), QStringLiteral("English (United States)"));
    EXPECT_EQ(english.abbreviatedMonth(QDate(2026, 3, 2)), QStringLiteral("Mar"));
    EXPECT_EQ(english.firstWeekday(), 1);
    const QDate today(2026, 3, 12);
    EXPECT_EQ(english.relativeDay(today, today), QStringLiteral("Today"));
    EXPECT_EQ(english.relativeDay(today.addDays(-1), today), QStringLiteral("Yesterday"));
    // Two days back is already written as a date.
    EXPECT_EQ(english.relativeDay(today.addDays(-2), today), QStringLiteral("Mar 10, 2026"));
    EXPECT_EQ(english.mediumDate(today), QStringLiteral("Mar 12, 2026"));
    EXPECT_EQ(english.localeDisplayName(QStringLiteral("xx-unknown")).isEmpty(), false);
}
