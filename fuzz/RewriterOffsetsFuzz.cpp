// Offsets into another application's text: AT-SPI's code points against our UTF-16 units, the
// word the rewriter looks for inside the pasted span, and the rewrite of a field holding any
// text. Fields (NUL-separated): flags, heard, replacement, pasted text, the field's value, and
// offsets (4 bytes each). Texts are UTF-8, or raw UTF-16 (lone surrogates too) with flag 1.

#include "FuzzSupport.h"

#include "pipeline/InPlaceRewriter.h"
#include "platform/Log.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "support/FakeAccessibility.h"
#include "support/FakeWorkspace.h"

#include <algorithm>
#include <cstring>

using namespace sorvin;

namespace {

// Runs one fuzz input through three stages: mapping offsets between code points and UTF-16 units,
// searching for the heard word inside spans made from pairs of those offsets, and a whole rewrite
// against fake accessibility and workspace objects. The first two read the field's value directly,
// and the third puts it into a fake text field. A result that breaks a stage's rule goes to
// fuzz::fault, so wrong answers count as well as crashes.
struct QuietLog final : LogSink {
    void write(const LogRecord &) override {}
};

void checkOffsetMapping(const QString &text, const std::vector<int32_t> &offsets)
{
    const qsizetype points = codePointOffsetOfUtf16(text, text.size());
    if (points < 0 || points > text.size())
        fuzz::fault("the text's code point count is out of range");
    for (int32_t offset : offsets) {
        const qsizetype units = utf16OffsetOfCodePoint(text, offset);
        if (units < 0 || units > text.size())
            fuzz::fault("a code point offset maps outside the text");
        if (units > 0 && units < text.size() && text.at(units - 1).isHighSurrogate() && text.at(units).isLowSurrogate())
            fuzz::fault("a code point offset maps into a surrogate pair");
        // Offsets past the end are expected to clamp. For a text of one emoji, size is 2 and
        // points is 1, so offset 5 must come back as min(5, 1) = 1. Negative offsets have no round
        // trip to check.
        if (offset >= 0 && codePointOffsetOfUtf16(text, units) != std::min<qsizetype>(offset, points))
            fuzz::fault("a code point offset does not map back");
        // The same number is now read as a UTF-16 offset, perhaps negative, past the end or
        // between two surrogates, so only the range is checked.
        const qsizetype back = codePointOffsetOfUtf16(text, offset);
        if (back < 0 || back > points)
            fuzz::fault("a UTF-16 offset maps outside the text");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = (Logger::setSink(std::make_shared<QuietLog>()), true);
    (void)quiet;
    const auto f = fuzz::fields(data, size, 6);
    const unsigned flags = f[0].empty() ? 0 : static_cast<unsigned char>(f[0][0]);
    auto text = [flags](std::string_view s) { return (flags & 1) ? fuzz::utf16(s) : fuzz::utf8(s); };
    const QString heard = text(f[1]), replacement = text(f[2]), pasted = text(f[3]), value = text(f[4]);
    // The division drops trailing bytes that fill no whole offset: 10 bytes give 2 offsets.
    std::vector<int32_t> offsets(f[5].size() / 4);
    if (!offsets.empty())
        std::memcpy(offsets.data(), f[5].data(), offsets.size() * 4);

    checkOffsetMapping(value, offsets);

    // Steps by pairs, so five offsets give two spans and the last goes unused.
    for (size_t i = 0; i + 1 < offsets.size(); i += 2) {
        const Utf16Range span{offsets[i], offsets[i + 1]};
        const auto match = InPlaceRewriter::wholeWordRange(heard, span, value);
        if (match && (match->location < span.location || match->end() > span.end() || match->end() > value.size()
                      || value.mid(match->location, match->length).compare(heard, Qt::CaseInsensitive) != 0))
            fuzz::fault("the word found is not the heard word inside the span");
    }

    constexpr ProcessId pid = 42;
    test::FakeAccessibility accessibility;
    test::FakeWorkspace workspace;
    workspace.front = RunningApp{pid, QStringLiteral("org.example.Editor"), QStringLiteral("Editor")};
    auto field = test::FakeElement::textField(pid, value);
    accessibility.addApp(pid, field);
    const InPlaceRewriter::PasteAnchor anchor{pid, field, pasted, ToneCategory::document};
    const auto skipped = InPlaceRewriter::rewrite(heard, replacement, anchor, accessibility, workspace);
    // An empty result means the rewrite was done; a returned value means it was skipped, and the
    // field is then not checked.
    if (!skipped && !field->text->contains(replacement))
        fuzz::fault("a rewrite reported as done left the replacement out");
    return 0;
}
