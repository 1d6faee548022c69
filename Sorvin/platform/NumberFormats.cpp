#include "platform/NumberFormats.h"

#include <QLocale>

#include <array>
#include <charconv>
#include <cmath>

namespace sorvin::formats {

QString fixed(double value, int digits)
{
    if (!std::isfinite(value))
        return std::isnan(value) ? QStringLiteral("nan") : (value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf"));
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, digits);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

QString plainInteger(std::int64_t value) { return QString::number(value); }

QString groupedInteger(std::int64_t value) { return QLocale().toString(static_cast<qlonglong>(value)); }

QString shortTime(const QTime &time) { return QLocale().toString(time, QLocale::ShortFormat); }

QString byteCount(std::int64_t bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    static const char *const units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    return fixed(value, 2) + u' ' + QLatin1String(units[unit]);
}

}  // namespace sorvin::formats
