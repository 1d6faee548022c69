// A glossary resource, and the lookups built from its terms: the phonetic index in both
// languages and the term match.

#include "FuzzSupport.h"

#include "stores/Glossary.h"

using namespace sorvin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::writeInput("fuzzed.json", data, size);
    const Glossary glossary = Glossary::load(QStringLiteral("fuzzed"), {fuzz::scratchFolder()});
    for (PhoneticLanguage language : {PhoneticLanguage::english, PhoneticLanguage::swedish})
        (void)glossary.phoneticIndex(language);
    for (const GlossaryTerm &t : glossary.terms()) {
        (void)glossary.matchingTerm(QLatin1Char(' ') + t.term.toUpper() + QLatin1Char('\t'));
        for (const QString &spoken : t.spoken)
            (void)glossary.matchingTerm(spoken);
    }
    return 0;
}
