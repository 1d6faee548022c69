#pragma once

// Reading and editing the text fields of other applications.
//
// Offsets and lengths are UTF-16 code units everywhere in this interface, the unit the rest of
// Sorvin counts in (QString). Backends whose accessibility layer counts otherwise (AT-SPI counts
// code points) convert at their boundary.
//
// Every call into another application is bounded by `messagingTimeout`; a peer that does not
// answer in time gives `AccessibilityErrorCode::cannotComplete`. Every call but
// setManualAccessibility (which may wait, so it runs off the main thread) is main-thread only,
// and observers are called on the main thread.

#include "platform/Clock.h"
#include "platform/Published.h"
#include "platform/Result.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace sorvin {

using ProcessId = std::int32_t;

// A range of text in UTF-16 units.
struct Utf16Range {
    qsizetype location = 0;
    qsizetype length = 0;

    qsizetype end() const { return location + length; }
    bool operator==(const Utf16Range &) const = default;
};

// The roles Sorvin tells apart. `other` is any role outside these.
enum class AccessibleRole {
    textField,      // one-line entry
    textArea,       // multi-line text, document text, paragraph
    comboBox,       // editable combo box
    webArea,        // a web document
    passwordField,  // a concealed entry: secure input while it has the focus
    terminal,       // a terminal's screen
    other,
};

// Error codes carried in `Error::code` (domain "accessibility").
enum class AccessibilityErrorCode {
    failure = 1,     // the call failed (the element is gone, the app refused)
    noValue,         // the attribute exists but has no value now (no focused element, say)
    notSupported,    // the element does not offer this (no text interface, say)
    cannotComplete,  // the peer did not answer within the time-out, or is not reachable
};

inline Error accessibilityError(AccessibilityErrorCode code, QString description)
{
    return Error::make(std::move(description), QStringLiteral("accessibility"), int(code));
}

inline bool hasAccessibilityCode(const Error &error, AccessibilityErrorCode code)
{
    return error.domain == QLatin1String("accessibility") && error.code == int(code);
}

class AccessibleElement;
using AccessibleElementRef = std::shared_ptr<AccessibleElement>;

// One element (an application, a window, a field) of another process's accessibility tree.
class AccessibleElement {
public:
    virtual ~AccessibleElement() = default;

    // The same element of the same application (two references may be distinct objects).
    virtual bool isSameElement(const AccessibleElement &other) const = 0;
    virtual ProcessId processId() const = 0;

    virtual Result<AccessibleRole> role() = 0;

    // The element's text value.
    virtual Result<QString> value() = 0;
    virtual Result<bool> isValueSettable() = 0;

    // The selection, or the caret as an empty range when nothing is selected.
    virtual Result<Utf16Range> selectedTextRange() = 0;
    virtual Result<bool> isSelectedTextRangeSettable() = 0;
    virtual Status setSelectedTextRange(Utf16Range range) = 0;

    // Replacing the selected text with other text.
    virtual Result<bool> isSelectedTextSettable() = 0;
    virtual Status setSelectedText(const QString &text) = 0;

    // On-screen frame in global coordinates.
    virtual Result<QRect> frame() = 0;

    // Application elements only: the element with keyboard focus in that app (`noValue` when
    // nothing has focus), and how many windows the app has.
    virtual Result<AccessibleElementRef> focusedElement() = 0;
    virtual Result<int> windowCount() = 0;

    // Observers. The value observer fires when the element's text changes; the focus observer
    // (on an application element) when keyboard focus moves within that app. Dropping the
    // subscription removes the observer. An empty subscription means observing is impossible.
    virtual Subscription observeValueChanged(std::function<void()> changed) = 0;
    virtual Subscription observeFocusChanged(std::function<void()> changed) = 0;
};

class Accessibility {
public:
    static constexpr double messagingTimeoutSeconds = 0.25;
    static Duration messagingTimeout() { return seconds(messagingTimeoutSeconds); }

    virtual ~Accessibility() = default;

    // Whether Sorvin may read other apps. `prompt` asks the system to offer the user the switch
    // where it has one.
    virtual bool isTrusted(bool prompt) = 0;

    // The application element of a running process. Calls on it fail when the process offers no
    // accessibility (or has gone).
    virtual AccessibleElementRef applicationElement(ProcessId pid) = 0;

    // Secure input: a concealed field (password) has keyboard focus, so nothing may be typed,
    // pasted, read or learned.
    virtual bool isSecureInputEnabled() = 0;

    // Asks the app's toolkit to expose its accessibility tree (some toolkits do so only on
    // demand). May block for a time-out: call it off the main thread. Thread-safe.
    virtual void setManualAccessibility(ProcessId pid) = 0;
};

}  // namespace sorvin
