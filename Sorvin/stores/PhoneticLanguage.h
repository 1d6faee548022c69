#pragma once

#include "platform/RawEnum.h"

#include <QString>

#include <optional>

namespace sorvin {

// The language of phonetic keys.
enum class PhoneticLanguage { english, swedish };

template <>
struct RawEnumCases<PhoneticLanguage> {
    static constexpr std::array cases{std::pair{PhoneticLanguage::english, "en"}, std::pair{PhoneticLanguage::swedish, "sv"}};
};

// "en-GB" → english, "sv_SE" → swedish; anything else, or none, → none.
inline std::optional<PhoneticLanguage> phoneticLanguageFromLocaleIdentifier(const std::optional<QString> &identifier)
{
    if (!identifier)
        return std::nullopt;
    QString code = *identifier;
    for (QChar sep : {QChar(u'-'), QChar(u'_')}) {
        const int i = code.indexOf(sep);
        if (i >= 0)
            code.truncate(i);
    }
    return fromRawValue<PhoneticLanguage>(code.toLower());
}

// "English" → english, "swedish" → swedish; anything else, or none, → none.
inline std::optional<PhoneticLanguage> phoneticLanguageFromLanguageName(const std::optional<QString> &name)
{
    if (!name)
        return std::nullopt;
    const QString lower = name->toLower();
    if (lower == u"english")
        return PhoneticLanguage::english;
    if (lower == u"swedish")
        return PhoneticLanguage::swedish;
    return std::nullopt;
}

}  // namespace sorvin
