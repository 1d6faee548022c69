/*
 * Plays the accessibility service from memory: a process id leads to an application element, and
 * that element's focus leads to the field under test. Code under test reads and writes through the
 * interface, while a test sets and inspects the same public fields directly. An empty optional
 * comes out as an error, not as a default value. Writes change the text and selection but raise no
 * signal, so a test that wants observers told must raise valueChanged or focusChanged itself.
 * Element calls belong on the main thread; only the manual accessibility requests are guarded for
 * other threads.
 */
#pragma once

#include "platform/Accessibility.h"
#include "platform/MainQueue.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace sorvin::test {

// A scripted accessibility tree: each element's answers are plain fields a test sets. Text
// fields behave like real ones: writing the selected text replaces the selection.
class FakeElement final : public AccessibleElement, public std::enable_shared_from_this<FakeElement> {
public:
    explicit FakeElement(ProcessId pid = 0) : pid(pid) {}

    bool isSameElement(const AccessibleElement &other) const override
    {
        SORVIN_MAIN_THREAD_ONLY();
        // Identity is the object's address: two elements with the same process and text still
        // count as different.
        return &other == this;
    }
    ProcessId processId() const override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return pid;
    }

    Result<AccessibleRole> role() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        // Counted before the check, so a read that fails counts too, here and in the other counted
        // reads.
        ++reads;
        if (!roleValue)
            return error(AccessibilityErrorCode::noValue);
        return *roleValue;
    }
    Result<QString> value() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        ++reads;
        if (!text)
            return error(AccessibilityErrorCode::noValue);
        return *text;
    }
    Result<bool> isValueSettable() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return answer(valueSettable);
    }
    Result<Utf16Range> selectedTextRange() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        ++reads;
        // A missing selection reports notSupported, whereas missing text reports noValue, so
        // callers can meet both kinds of failure.
        if (!selection)
            return error(AccessibilityErrorCode::notSupported);
        return *selection;
    }
    Result<bool> isSelectedTextRangeSettable() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return answer(rangeSettable);
    }
    Status setSelectedTextRange(Utf16Range range) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        ++writes;
        // Recorded before the checks, so refused ranges appear in the log as well.
        rangeWrites.push_back(range);
        // The end may equal the text's length: in "hello", {5, 0} is the caret after the last
        // letter and {3, 2} ends there too, but {3, 3} ends at 6 and is refused, leaving the
        // selection as it was.
        if (failRangeWrite || !text || range.end() > text->size())
            return error(AccessibilityErrorCode::failure);
        selection = range;
        return {};
    }
    Result<bool> isSelectedTextSettable() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return answer(textSettable);
    }
    Status setSelectedText(const QString &replacement) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        ++writes;
        if (failTextWrite || !text || !selection)
            return error(AccessibilityErrorCode::failure);
        // With ignoresWrites the call still reports success but changes nothing, like an app that
        // accepts a write and drops it; only reading the text back reveals it.
        if (!ignoresWrites) {
            text->replace(selection->location, selection->length, replacement);
            // The caret lands behind the inserted text: replacing {6, 5} of "hello world" with
            // "there" gives "hello there" and {11, 0}. A zero-length selection makes this a plain
            // insertion.
            selection = Utf16Range{selection->location + replacement.size(), 0};
        }
        return {};
    }
    Result<QRect> frame() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return QRect(0, 0, 100, 20);
    }

    Result<AccessibleElementRef> focusedElement() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        ++reads;
        // A scripted error wins over a focused element, so a test can break the focus query
        // without clearing the focus.
        if (focusError)
            return error(*focusError);
        if (!focused)
            return error(AccessibilityErrorCode::noValue);
        return AccessibleElementRef(focused);
    }
    Result<int> windowCount() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        ++reads;
        if (!windows)
            return error(AccessibilityErrorCode::failure);
        return *windows;
    }
    Subscription observeValueChanged(std::function<void()> changed) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return valueChanged.connect(std::move(changed));
    }
    Subscription observeFocusChanged(std::function<void()> changed) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return focusChanged.connect(std::move(changed));
    }

    ProcessId pid;
    std::optional<AccessibleRole> roleValue;
    std::optional<QString> text;
    std::optional<Utf16Range> selection;
    // Unset and false differ: unset fails with notSupported, while false is a successful answer of
    // "no".
    std::optional<bool> valueSettable, rangeSettable, textSettable;
    bool ignoresWrites = false, failRangeWrite = false, failTextWrite = false;
    std::vector<Utf16Range> rangeWrites;
    // Application elements
    std::shared_ptr<FakeElement> focused;
    std::optional<AccessibilityErrorCode> focusError;
    std::optional<int> windows;
    Signal<> valueChanged, focusChanged;
    int reads = 0, writes = 0;

    // A field that takes text and offers every text operation.
    static std::shared_ptr<FakeElement> textField(ProcessId pid, QString value, AccessibleRole role = AccessibleRole::textArea)
    {
        auto e = std::make_shared<FakeElement>(pid);
        e->roleValue = role;
        e->text = std::move(value);
        // The caret starts at the end of the text, measured on the stored string because `value`
        // has been moved from: "abc" gives {3, 0}.
        e->selection = Utf16Range{e->text->size(), 0};
        e->valueSettable = e->rangeSettable = e->textSettable = true;
        return e;
    }

private:
    static Error error(AccessibilityErrorCode code)
    {
        return accessibilityError(code, QStringLiteral("scripted failure"));
    }
    Result<bool> answer(const std::optional<bool> &v)
    {
        ++reads;
        if (!v)
            return error(AccessibilityErrorCode::notSupported);
        return *v;
    }
};

class FakeAccessibility final : public Accessibility {
public:
    bool isTrusted(bool) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        // The argument is ignored; only the field decides.
        return trusted;
    }
    AccessibleElementRef applicationElement(ProcessId pid) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        auto it = apps.find(pid);
        if (it != apps.end())
            return it->second;
        // An unregistered process gets an element instead of null, but its focus query fails with
        // cannotComplete and its window count is unset. It is not kept in `apps`, so asking twice
        // gives two elements that do not compare as the same.
        auto unknown = std::make_shared<FakeElement>(pid);
        unknown->focusError = AccessibilityErrorCode::cannotComplete;
        return unknown;
    }
    bool isSecureInputEnabled() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return secureInput;
    }
    void setManualAccessibility(ProcessId pid) override
    {
        std::lock_guard lock(m_mutex);
        // Notes the calling thread instead of insisting on the main one, so a test can check where
        // the request was made.
        m_manualRequests.push_back({pid, MainQueue::isMainThread()});
    }
    struct ManualRequest {
        ProcessId pid;
        bool onMainThread;
    };
    std::vector<ManualRequest> manualRequests() const
    {
        // Returns a copy taken under the lock, which stays valid while workers add more requests.
        std::lock_guard lock(m_mutex);
        return m_manualRequests;
    }

    // An app whose focus is in `field`, with one window.
    std::shared_ptr<FakeElement> addApp(ProcessId pid, std::shared_ptr<FakeElement> field)
    {
        auto app = std::make_shared<FakeElement>(pid);
        app->focused = std::move(field);
        app->windows = 1;
        // Adding the same process again replaces its element; code still holding the old one keeps
        // the old focus.
        apps[pid] = app;
        return app;
    }

    bool trusted = true;
    bool secureInput = false;
    std::map<ProcessId, std::shared_ptr<FakeElement>> apps;

private:
    mutable std::mutex m_mutex;  // manual requests arrive from worker threads
    std::vector<ManualRequest> m_manualRequests;
};

}  // namespace sorvin::test
