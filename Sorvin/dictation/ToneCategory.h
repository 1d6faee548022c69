/*
 * Pairs each writing tone with its raw string through RawEnumCases. The enum and the table are
 * separate lists, so a new tone has to be entered in both.
 */
#pragma once

#include "platform/RawEnum.h"

namespace sorvin {

// The writing tone of the app in front.
enum class ToneCategory { email, messaging, code, terminal, aiAssistant, document, other };

template <>
struct RawEnumCases<ToneCategory> {
    static constexpr std::array cases{
        std::pair{ToneCategory::email, "email"},
        std::pair{ToneCategory::messaging, "messaging"},
        std::pair{ToneCategory::code, "code"},
        std::pair{ToneCategory::terminal, "terminal"},
        std::pair{ToneCategory::aiAssistant, "aiAssistant"},
        std::pair{ToneCategory::document, "document"},
        std::pair{ToneCategory::other, "other"},
    };
};

}  // namespace sorvin
