#include "platform/NumberFormats.h"

#include <QLocale>

#include <algorithm>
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

QString gigabytes(std::int64_t bytes) { return fixed(static_cast<double>(bytes) / 1e9, 1); }

QString downloadProgress(double fraction, std::optional<std::int64_t> totalBytes)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    const QString percent = QString::number(std::lround(fraction * 100)) + u'%';
    if (!totalBytes)
        return percent;
    return gigabytes(static_cast<std::int64_t>(static_cast<double>(*totalBytes) * fraction)) + QStringLiteral(" of ") +
           gigabytes(*totalBytes) + QStringLiteral(" GB \u00b7 ") + percent;
}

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
