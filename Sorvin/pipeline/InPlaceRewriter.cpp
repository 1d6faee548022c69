#include "pipeline/InPlaceRewriter.h"

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "stores/CorrectionDiff.h"

#include <QStringView>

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
    SORVIN_MAIN_THREAD_ONLY();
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

    const auto span = CorrectionDiff::locatePastedSpan(anchor.pastedText, oldValue);
    const std::optional<Utf16Range> match =
        span ? wholeWordRange(heard, Utf16Range{span->start, span->length()}, oldValue) : std::nullopt;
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
