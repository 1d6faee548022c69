// The correction diff over whatever the field held right after the paste and later.
// Fields (NUL-separated): flags, pasted text, the field after the paste, the field later. The
// texts are UTF-8, or raw UTF-16 (lone surrogates too) when flag 1 is set.

#include "FuzzSupport.h"

#include "stores/CorrectionDiff.h"

using namespace sorvin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto f = fuzz::fields(data, size, 4);
    const unsigned flags = f[0].empty() ? 0 : static_cast<unsigned char>(f[0][0]);
    auto text = [flags](std::string_view s) { return (flags & 1) ? fuzz::utf16(s) : fuzz::utf8(s); };
    const QString pasted = text(f[1]), baseline = text(f[2]), current = text(f[3]);

    if (const auto span = CorrectionDiff::locatePastedSpan(pasted, baseline)) {
        if (span->start < 0 || span->start >= span->end || span->end > baseline.size())
            fuzz::fault("the pasted span lies outside the field");
    }
    CorrectionDiff::SpellCheck spellCheck;
    if (flags & 2)
        spellCheck = [](const QString &word) { return word.size() % 2 == 1; };
    const auto pairs = CorrectionDiff::learnedPairs(pasted, baseline, current, spellCheck);
    if (pairs.size() > 3)
        fuzz::fault("more than three learned pairs");
    for (const LearnedPair &pair : pairs) {
        if (pair.heard.isEmpty() || pair.text.isEmpty() || pair.heard == pair.text)
            fuzz::fault("a learned pair is empty or changes nothing");
    }
    return 0;
}
