#pragma once

#include "platform/Clock.h"
#include "platform/Published.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace sorvin {

// What the pill shows. Six cases carry values; two states are equal when they are the same case
// with equal values.
struct PillState {
    enum class Kind {
        learned,             // text
        suggestion,          // heard, text
        suggestionAccepted,  // text, rewritten
        failed,              // message
        idle,
        recording,
        transcribing,
        cleaning,
        secureInputBlocked,
        copyFallback,
        copied,
        untranslated,
        refused,             // message
        waitingForPermission,  // the desktop's consent dialog is up
    };

    Kind kind = Kind::recording;
    QString text;     // learned, suggestion, suggestionAccepted
    QString heard;    // suggestion
    bool rewritten = false;  // suggestionAccepted
    QString message;  // failed, refused; copyFallback where the text is not on the clipboard yet

    static PillState learned(QString text) { return {Kind::learned, std::move(text), {}, false, {}}; }
    static PillState suggestion(QString heard, QString text) { return {Kind::suggestion, std::move(text), std::move(heard), false, {}}; }
    static PillState suggestionAccepted(QString text, bool rewritten) { return {Kind::suggestionAccepted, std::move(text), {}, rewritten, {}}; }
    static PillState failed(QString message) { return {Kind::failed, {}, {}, false, std::move(message)}; }
    // A key press that could not start a dictation, with the notice the menu shows too.
    static PillState refused(QString message) { return {Kind::refused, {}, {}, false, std::move(message)}; }
    static PillState of(Kind kind) { return {kind, {}, {}, false, {}}; }
    static PillState idle() { return of(Kind::idle); }
    static PillState recording() { return of(Kind::recording); }
    static PillState transcribing() { return of(Kind::transcribing); }
    static PillState cleaning() { return of(Kind::cleaning); }
    static PillState secureInputBlocked() { return of(Kind::secureInputBlocked); }
    // The text was not pasted; clicking the pill copies it. With a message, the text is not on
    // the clipboard yet (the user's own was left there), and the message says so.
    static PillState copyFallback(QString message = {}) { return {Kind::copyFallback, {}, {}, false, std::move(message)}; }
    static PillState copied() { return of(Kind::copied); }
    static PillState untranslated() { return of(Kind::untranslated); }
    static PillState waitingForPermission() { return of(Kind::waitingForPermission); }

    bool is(Kind k) const { return kind == k; }
    // Fixed-size states get the 300 × 54 panel; the others take their content's size.
    bool isFixedSize() const
    {
        switch (kind) {
        case Kind::failed:
        case Kind::recording:
        case Kind::transcribing:
        case Kind::cleaning:
        case Kind::secureInputBlocked:
        case Kind::untranslated:
            return true;
        default:
            return false;
        }
    }
    bool operator==(const PillState &) const = default;
};

// The observable state of the dictation pill. Main thread only.
class PillModel : public ObservableObject {
public:
    static constexpr int kLevelCount = 22;
    static std::vector<float> zeroLevels() { return std::vector<float>(kLevelCount, 0.0f); }

    Published<PillState> state{PillState::recording(), this};
    Published<bool> handsFree{false, this};
    Published<bool> expanded{true, this};
    Published<std::vector<float>> levels{zeroLevels(), this};
    Published<QString> languageCode{QStringLiteral("EN"), this};
    Published<std::optional<Date>> startedAt{std::nullopt, this};

    std::function<void()> onStop;
    std::function<void()> onUndoLearn;
    std::function<void()> onCopy;
    std::function<void()> onAcceptSuggestion;
    std::function<void()> onDismissSuggestion;

    // Appends one input-level sample (stored unchanged) and drops the oldest, in one assignment.
    void pushLevel(float sample)
    {
        auto copy = levels.get();
        if (!copy.empty())
            copy.erase(copy.begin());
        copy.push_back(sample);
        levels.set(std::move(copy));
    }
};

}  // namespace sorvin
