#pragma once

// How the windows write numbers. "%.1f" writes a full stop in every locale and rounds ties the
// way C does (0.25 → "0.2"); grouped integers and times of day follow QLocale's default locale
// (which the tests set); byte counts use multiples of 1,024.

#include <QString>
#include <QTime>

#include <cstdint>
#include <optional>

namespace sorvin::formats {

// A double with `digits` digits after a full stop, the nearest binary value rounded to even
// like printf, whatever LC_NUMERIC says: oneDecimal(0.25) is "0.2", oneDecimal(7.5) "7.5".
QString fixed(double value, int digits);
inline QString oneDecimal(double value) { return fixed(value, 1); }

// A plain decimal integer ("%lld"): no grouping.
QString plainInteger(std::int64_t value);

// The integer with the locale's grouping separators: 12345 → "12,345" in English, "12 345" in
// Swedish.
QString groupedInteger(std::int64_t value);

// The locale's short time of day ("14:05", "2:05 PM").
QString shortTime(const QTime &time);

// "512 bytes", "1.50 KB", "460.62 MB", "2.24 GB".
QString byteCount(std::int64_t bytes);

// Decimal gigabytes with one decimal and no unit, the way download sizes are named: 3,479,000,000
// bytes → "3.5", 969,000,000 → "1.0".
QString gigabytes(std::int64_t bytes);

// How far a download of `totalBytes` is at `fraction` (0 … 1): "1.2 of 2.5 GB · 48%"; the
// percentage alone when the size is not known.
QString downloadProgress(double fraction, std::optional<std::int64_t> totalBytes);

}  // namespace sorvin::formats
