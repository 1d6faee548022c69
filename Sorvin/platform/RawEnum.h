#pragma once

// Enumerations stored by their string raw values. Each enumeration E declares
//   template <> struct RawEnumCases<E> { static constexpr std::array cases{ std::pair{E::a, "a"}, … }; };
// listing its cases in order; the helpers below then convert both ways.

#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace sorvin {

template <class E>
struct RawEnumCases;

template <class E>
QString rawValue(E value)
{
    for (const auto &[c, raw] : RawEnumCases<E>::cases) {
        if (c == value)
            return QString::fromLatin1(raw);
    }
    return {};
}

template <class E>
std::optional<E> fromRawValue(QStringView raw)
{
    for (const auto &[c, name] : RawEnumCases<E>::cases) {
        if (raw == QLatin1String(name))
            return c;
    }
    return std::nullopt;
}

template <class E>
std::vector<E> allCases()
{
    std::vector<E> out;
    for (const auto &[c, raw] : RawEnumCases<E>::cases)
        out.push_back(c);
    return out;
}

}  // namespace sorvin
