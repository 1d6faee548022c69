#include "pipeline/InPlaceRewriter.h"

#include "platform/Log.h"

#include <QStringView>

#include <vector>

namespace sorvin::InPlaceRewriter {

namespace {

const Logger &log()
{
    static const Logger logger("rewrite");
    return logger;
}

std::optional<SkipReason> skipped(SkipReason reason)
{
    log().info("not rewritten: %s", qPrintable(rawValue(reason)));
    return reason;
}

// The code point that ends just before `index`, or the one that starts at it.
char32_t codePointBefore(const QString &text, qsizetype index)
{
    const QChar last = text.at(index - 1);
    if (last.isLowSurrogate() && index >= 2 && text.at(index - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(index - 2), last);
    return last.unicode();
}

char32_t codePointAt(const QString &text, qsizetype index)
{
    const QChar first = text.at(index);
    if (first.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(first, text.at(index + 1));
    return first.unicode();
}

bool isWordCharacter(char32_t c) { return QChar::isLetterOrNumber(c); }

// The pasted text's whitespace-separated words, found again in the value: the range from the
// first to the last word of their last occurrence.
std::optional<Utf16Range> locatePastedSpan(const QString &pasted, const QString &value)
{
    struct Token {
        QStringView text;
        Utf16Range range;
    };
    const auto tokenize = [](const QString &text) {
        std::vector<Token> tokens;
        qsizetype i = 0;
        while (i < text.size()) {
            while (i < text.size() && text.at(i).isSpace())
                ++i;
            const qsizetype start = i;
            while (i < text.size() && !text.at(i).isSpace())
                ++i;
            if (i > start)
                tokens.push_back({QStringView(text).mid(start, i - start), {start, i - start}});
        }
        return tokens;
    };
    const std::vector<Token> p = tokenize(pasted);
    const std::vector<Token> v = tokenize(value);
    if (p.empty() || v.size() < p.size())
        return std::nullopt;
    for (qsizetype s = qsizetype(v.size() - p.size()); s >= 0; --s) {
        bool equal = true;
        for (std::size_t k = 0; k < p.size() && equal; ++k)
            equal = v[std::size_t(s) + k].text == p[k].text;
        if (equal) {
            const Utf16Range first = v[std::size_t(s)].range;
            const Utf16Range last = v[std::size_t(s) + p.size() - 1].range;
            return Utf16Range{first.location, last.end() - first.location};
        }
    }
    return std::nullopt;
}

}  // namespace

AccessibleElementRef focusedElement(const AccessibleElementRef &application)
{
    if (!application)
        return nullptr;
    Result<AccessibleElementRef> focused = application->focusedElement();
    return focused.ok() ? focused.value() : nullptr;
}

std::optional<Utf16Range> wholeWordRange(const QString &heard, Utf16Range span, const QString &value)
{
    if (heard.isEmpty() || span.location < 0 || span.end() > value.size())
        return std::nullopt;
    qsizetype searchEnd = span.end();
    while (searchEnd > span.location) {
        const QStringView region = QStringView(value).mid(span.location, searchEnd - span.location);
        const qsizetype found = region.lastIndexOf(heard, -1, Qt::CaseInsensitive);
        if (found < 0)
            return std::nullopt;
        const qsizetype start = span.location + found;
        const qsizetype end = start + heard.size();
        const bool clearBefore = start == 0 || !isWordCharacter(codePointBefore(value, start));
        const bool clearAfter = end >= value.size() || !isWordCharacter(codePointAt(value, end));
        if (clearBefore && clearAfter)
            return Utf16Range{start, heard.size()};
        searchEnd = end - 1;
    }
    return std::nullopt;
}

std::optional<SkipReason> rewrite(const QString &heard, const QString &replacement, const PasteAnchor &anchor,
                                  Accessibility &accessibility, Workspace &workspace)
{
    if (accessibility.isSecureInputEnabled())
        return skipped(SkipReason::secureInput);
    if (anchor.tone == ToneCategory::terminal)
        return skipped(SkipReason::terminalTone);

    const std::optional<RunningApp> front = workspace.frontmostApplication();
    if (!front || front->pid != anchor.targetPID)
        return skipped(SkipReason::appChanged);

    const AccessibleElementRef focused = focusedElement(accessibility.applicationElement(anchor.targetPID));
    if (!focused || !anchor.element || !focused->isSameElement(*anchor.element))
        return skipped(SkipReason::focusChanged);

    const Result<QString> read = anchor.element->value();
    if (!read.ok())
        return skipped(SkipReason::noValue);
    const QString &oldValue = read.value();

    const std::optional<Utf16Range> span = locatePastedSpan(anchor.pastedText, oldValue);
    const std::optional<Utf16Range> match = span ? wholeWordRange(heard, *span, oldValue) : std::nullopt;
    if (!match) {
        log().info("span not found in field of %ld UTF-16 units", long(oldValue.size()));
        return SkipReason::spanNotFound;
    }

    const Result<bool> rangeSettable = anchor.element->isSelectedTextRangeSettable();
    if (!rangeSettable.ok() || !rangeSettable.value())
        return skipped(SkipReason::notSettable);
    const Result<bool> textSettable = anchor.element->isSelectedTextSettable();
    if (!textSettable.ok() || !textSettable.value())
        return skipped(SkipReason::notSettable);

    if (!anchor.element->setSelectedTextRange(*match).ok() || !anchor.element->setSelectedText(replacement).ok()) {
        log().info("AX write failed at offset %ld, length %ld", long(match->location), long(match->length));
        return SkipReason::writeFailed;
    }

    const QString oldAtMatch = oldValue.mid(match->location, match->length);
    const Result<QString> reread = anchor.element->value();
    const bool verified = reread.ok() && reread.value().size() >= match->location + replacement.size()
                          && QStringView(reread.value()).mid(match->location, replacement.size()) == replacement
                          && (replacement == oldAtMatch || reread.value() != oldValue);
    if (!verified) {
        log().info("verification failed at offset %ld, length %ld", long(match->location), long(replacement.size()));
        return SkipReason::verificationFailed;
    }

    (void)anchor.element->setSelectedTextRange(Utf16Range{match->location + replacement.size(), 0});
    log().info("rewrote %ld → %ld UTF-16 units at offset %ld", long(match->length), long(replacement.size()),
               long(match->location));
    return std::nullopt;
}

}  // namespace sorvin::InPlaceRewriter
