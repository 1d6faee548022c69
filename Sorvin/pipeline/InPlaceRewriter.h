#pragma once

#include "dictation/ToneCategory.h"
#include "platform/Accessibility.h"
#include "platform/RawEnum.h"
#include "platform/Workspace.h"

#include <QString>

#include <optional>

namespace sorvin {

// Corrects a word of text that was just pasted, inside the other app's field, and reads the
// field back to make sure. Changes nothing unless every check passes. Main thread only.
namespace InPlaceRewriter {

struct PasteAnchor {
    ProcessId targetPID = 0;
    AccessibleElementRef element;  // the element that had focus right after the paste
    QString pastedText;
    ToneCategory tone = ToneCategory::other;
};

enum class SkipReason {
    secureInput,
    terminalTone,
    appChanged,
    focusChanged,
    noValue,
    spanNotFound,
    notSettable,
    writeFailed,
    verificationFailed,
};

// The focused element of an application element, or nothing.
AccessibleElementRef focusedElement(const AccessibleElementRef &application);

// Nothing when the field was rewritten and verified.
std::optional<SkipReason> rewrite(const QString &heard, const QString &replacement, const PasteAnchor &anchor,
                                  Accessibility &accessibility, Workspace &workspace);

// The last whole-word, case-insensitive occurrence of `heard` inside `span` of `value`.
std::optional<Utf16Range> wholeWordRange(const QString &heard, Utf16Range span, const QString &value);

}  // namespace InPlaceRewriter

template <>
struct RawEnumCases<InPlaceRewriter::SkipReason> {
    using R = InPlaceRewriter::SkipReason;
    static constexpr std::array cases{
        std::pair{R::secureInput, "secureInput"},   std::pair{R::terminalTone, "terminalTone"},
        std::pair{R::appChanged, "appChanged"},     std::pair{R::focusChanged, "focusChanged"},
        std::pair{R::noValue, "noValue"},           std::pair{R::spanNotFound, "spanNotFound"},
        std::pair{R::notSettable, "notSettable"},   std::pair{R::writeFailed, "writeFailed"},
        std::pair{R::verificationFailed, "verificationFailed"},
    };
};

}  // namespace sorvin
