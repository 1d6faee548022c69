/*
 * Pairs each vocabulary field with its raw string through RawEnumCases. The enum and the table are
 * separate lists, so a new field has to be entered in both.
 */
#pragma once

#include "platform/RawEnum.h"

namespace sorvin {

// The field whose glossary term mining trusts.
enum class VocabularyDomain { general, developer, medical, legal, academic, finance };

template <>
struct RawEnumCases<VocabularyDomain> {
    static constexpr std::array cases{
        std::pair{VocabularyDomain::general, "general"},
        std::pair{VocabularyDomain::developer, "developer"},
        std::pair{VocabularyDomain::medical, "medical"},
        std::pair{VocabularyDomain::legal, "legal"},
        std::pair{VocabularyDomain::academic, "academic"},
        std::pair{VocabularyDomain::finance, "finance"},
    };
};

}  // namespace sorvin
