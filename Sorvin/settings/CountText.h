#pragma once

#include "platform/NumberFormats.h"

#include <QString>

#include <cstdint>

namespace sorvin::countText {

// "1 dictation", "2,048 dictations": the count grouped, the noun singular only for one.
inline QString counted(std::int64_t count, const QString &one, const QString &many)
{
    return formats::groupedInteger(count) + u' ' + (count == 1 ? one : many);
}

// A time in seconds to a tenth, "1.2 s"; what rounds to nothing is said to be under a tenth,
// "< 0.1 s", since a step that ran took some time.
inline QString seconds(double value)
{
    if (value < 0.05)
        return QStringLiteral("< 0.1 s");
    return formats::oneDecimal(value) + QStringLiteral(" s");
}

}  // namespace sorvin::countText
