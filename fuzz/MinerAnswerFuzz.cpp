// A language model's answer to the term miner: the one clean term taken from its free text,
// and the sound keys filed for it. Fields (NUL-separated): answer, a glossary term, its spoken
// form.

#include "FuzzSupport.h"

#include "stores/MinerPrompt.h"

using namespace sorvin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto f = fuzz::fields(data, size, 3);
    const std::vector<GlossaryTerm> terms{{fuzz::utf8(f[1]), {fuzz::utf8(f[2])}}};
    const auto term = MinerText::cleanedAnswer(fuzz::utf8(f[0]));
    if (!term)
        return 0;
    if (term->isEmpty() || MinerText::hasControlCharacters(*term))
        fuzz::fault("an accepted answer is empty or holds control characters");
    for (PhoneticLanguage language : {PhoneticLanguage::english, PhoneticLanguage::swedish})
        (void)MinerText::answerKeys(*term, language, terms);
    (void)MinerText::normalizedPhrase(*term);
    return 0;
}
