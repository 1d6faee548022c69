/*
 * Gives names and dates in one locale's style, using ICU objects that the constructor builds once.
 * Each object that could not be built is left null, and the methods test for that and fall back to
 * Qt's formatting, a fixed value or their own input. Dates pass through noonOf() on their way to
 * ICU, and text comes back through fromIcu(). The methods that use the ICU objects are marked for
 * the main thread; the weekday list is only read after construction.
 */
#include "platform/linux/language/IcuLocaleServices.h"

#include "platform/MainQueue.h"

#include <QDateTime>
#include <QLocale>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/locdspnm.h>
#include <unicode/smpdtfmt.h>

namespace sorvin {
namespace {

// Both sides hold UTF-16, so no conversion is needed. The QString copies the characters and may
// outlive the ICU string.
QString fromIcu(const icu::UnicodeString &s)
{
    return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
}

// Noon of the day in local time: no time-zone shift moves it to another day.
UDate noonOf(const QDate &date) { return static_cast<UDate>(QDateTime(date, QTime(12, 0)).toMSecsSinceEpoch()); }

}  // namespace

// Any of the pointers may be null after construction, and weekdays may be empty, so each use needs
// its check.
struct IcuLocaleServices::Icu {
    icu::Locale locale;
    std::unique_ptr<icu::LocaleDisplayNames> names;
    std::unique_ptr<icu::DateFormat> medium;
    std::unique_ptr<icu::DateFormat> relative;
    std::unique_ptr<icu::SimpleDateFormat> month;
    std::unique_ptr<icu::Calendar> calendar;
    QStringList weekdays;
};

IcuLocaleServices::IcuLocaleServices(const QString &localeName) : m_icu(std::make_unique<Icu>())
{
    // ICU locale names use underscores, so "sv-SE" becomes sv_SE; an empty name takes Qt's default
    // locale.
    const QString name = localeName.isEmpty() ? QLocale().name() : QString(localeName).replace(u'-', u'_');
    m_icu->locale = icu::Locale(name.toLatin1().constData());
    // The names are shown on their own, not inside a sentence, and some locales capitalise them
    // differently there.
    UDisplayContext contexts[] = {UDISPCTX_CAPITALIZATION_FOR_STANDALONE, UDISPCTX_STANDARD_NAMES};
    m_icu->names.reset(icu::LocaleDisplayNames::createInstance(m_icu->locale, contexts, 2));
    UErrorCode status = U_ZERO_ERROR;

    m_icu->medium.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, m_icu->locale));
    m_icu->relative.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kMediumRelative, m_icu->locale));
    if (m_icu->relative) {
        // A failure here costs only the capitalisation, so the formatter is kept and the status is
        // not looked at.
        status = U_ZERO_ERROR;
        m_icu->relative->setContext(UDISPCTX_CAPITALIZATION_FOR_STANDALONE, status);
    }

    // ICU functions do nothing when handed a status that already holds a failure. Resetting it
    // before each independent step keeps one failure from disabling the steps after it.
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(m_icu->locale, status));
    if (U_SUCCESS(status)) {
        // "MMM" asks for an abbreviated month, and the generator answers with the pattern the
        // locale prefers for it.
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"MMM"), status);
        if (U_SUCCESS(status)) {
            // The constructor returns an object even when it fails, so the status decides whether
            // it is kept.
            m_icu->month = std::make_unique<icu::SimpleDateFormat>(pattern, m_icu->locale, status);
            if (U_FAILURE(status))
                m_icu->month.reset();
        }
    }

    status = U_ZERO_ERROR;
    m_icu->calendar.reset(icu::Calendar::createInstance(m_icu->locale, status));
    if (U_FAILURE(status))
        m_icu->calendar.reset();

    status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(m_icu->locale, status);
    if (U_SUCCESS(status)) {
        int32_t count = 0;
        // The array belongs to the local symbols object, so its strings are copied before the
        // constructor ends.
        const icu::UnicodeString *days =
            symbols.getWeekdays(count, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::ABBREVIATED);
        // ICU's list starts with an empty entry; Sunday is index 1.
        for (int32_t i = 1; i < count; ++i)
            m_icu->weekdays << fromIcu(days[i]);
    }
}

IcuLocaleServices::~IcuLocaleServices() = default;

// Accepts both "en-US" and "en_US", and returns the identifier unchanged when ICU has no name to
// give.
QString IcuLocaleServices::localeDisplayName(const QString &identifier) const
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!m_icu->names)
        return identifier;
    icu::UnicodeString out;
    m_icu->names->localeDisplayName(QString(identifier).replace(u'-', u'_').toLatin1().constData(), out);
    return out.isEmpty() ? identifier : fromIcu(out);
}

// Falls back to the code itself, so a caller has something to show for an unknown language.
QString IcuLocaleServices::languageDisplayName(const QString &languageCode) const
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!m_icu->names)
        return languageCode;
    icu::UnicodeString out;
    m_icu->names->languageDisplayName(languageCode.toLatin1().constData(), out);
    return out.isEmpty() ? languageCode : fromIcu(out);
}

QString IcuLocaleServices::abbreviatedMonth(const QDate &date) const
{
    SORVIN_MAIN_THREAD_ONLY();
    // The fallback uses Qt's default locale, which may differ from the one given to the
    // constructor.
    if (!m_icu->month)
        return QLocale().monthName(date.month(), QLocale::ShortFormat);
    icu::UnicodeString out;
    m_icu->month->format(noonOf(date), out);
    return fromIcu(out);
}

QStringList IcuLocaleServices::shortWeekdaySymbols() const { return m_icu->weekdays; }

// ICU numbers days from Sunday as 1, so the result minus one is an index into
// shortWeekdaySymbols(): Monday is 2, at index 1. Without a calendar the week starts on Sunday.
int IcuLocaleServices::firstWeekday() const
{
    SORVIN_MAIN_THREAD_ONLY();
    return m_icu->calendar ? static_cast<int>(m_icu->calendar->getFirstDayOfWeek()) : 1;
}

// Also serves relativeDay() for the days that get no relative name.
QString IcuLocaleServices::mediumDate(const QDate &date) const
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!m_icu->medium)
        return QLocale().toString(date, QLocale::ShortFormat);
    icu::UnicodeString out;
    m_icu->medium->format(noonOf(date), out);
    return fromIcu(out);
}

QString IcuLocaleServices::relativeDay(const QDate &date, const QDate &today) const
{
    SORVIN_MAIN_THREAD_ONLY();
    // ICU's relative formatter compares with the real today; days are compared here so the
    // caller's "today" (a test's clock) decides.
    const qint64 back = date.daysTo(today);
    // Only the same day (0) and the day before (1) get a relative name; a future date gives a
    // negative count and is written as a medium date.
    if ((back == 0 || back == 1) && m_icu->relative) {
        const QDate real = QDate::currentDate();
        icu::UnicodeString out;
        // The distance is carried over to the real calendar. With a given today of 10 March and a
        // date of 9 March, back is 1; if it is really 20 June, 19 June is formatted, and ICU words
        // it as yesterday.
        m_icu->relative->format(noonOf(real.addDays(-back)), out);
        return fromIcu(out);
    }
    return mediumDate(date);
}

}  // namespace sorvin
