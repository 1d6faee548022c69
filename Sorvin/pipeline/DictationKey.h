#pragma once

#include "platform/RawEnum.h"

namespace sorvin {

// The push-to-talk key. On X11 fn is never delivered: it stays a valid stored value, and the key
// monitor reports it as unavailable.
enum class DictationKey { fn, rightCommand, rightOption, leftOption, leftControl, rightControl };

template <>
struct RawEnumCases<DictationKey> {
    static constexpr std::array cases{
        std::pair{DictationKey::fn, "fn"},
        std::pair{DictationKey::rightCommand, "rightCommand"},
        std::pair{DictationKey::rightOption, "rightOption"},
        std::pair{DictationKey::leftOption, "leftOption"},
        std::pair{DictationKey::leftControl, "leftControl"},
        std::pair{DictationKey::rightControl, "rightControl"},
    };
};

}  // namespace sorvin
