#pragma once

#include "platform/RawEnum.h"

namespace sorvin {

// A dictation language; the raw value is its language code.
enum class DictationLanguage { swedish, english };

template <>
struct RawEnumCases<DictationLanguage> {
    static constexpr std::array cases{
        std::pair{DictationLanguage::swedish, "sv"},
        std::pair{DictationLanguage::english, "en"},
    };
};

}  // namespace sorvin
