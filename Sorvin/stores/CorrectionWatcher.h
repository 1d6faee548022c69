#pragma once

#include "platform/Accessibility.h"
#include "stores/LearnedPair.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvin {

class SpellChecker;

// The element's text; nothing when it cannot be read.
std::optional<QString> readAXValue(AccessibleElement &element);

// After a paste, watches the field that received the text for a minute and reports the
// corrections the user makes to it. Main thread only.
//
// A field is never watched or learned from while it is secure: secure input is on, the focused
// field is a password field, or its text cannot be read. Every call into the other app is bounded
// by the accessibility time-out.
class CorrectionWatcher {
public:
    static constexpr double pollIntervalSeconds = 0.75;
    static constexpr double settleDelaySeconds = 3;
    static constexpr double burstCapSeconds = 8;
    static constexpr double ceilingSeconds = 60;
    static constexpr qsizetype maxValueLength = 50'000;  // UTF-16 units
    static constexpr std::size_t maxPairsPerWatch = 3;

    CorrectionWatcher(Accessibility &accessibility, SpellChecker &spellChecker);
    ~CorrectionWatcher();
    CorrectionWatcher(const CorrectionWatcher &) = delete;
    CorrectionWatcher &operator=(const CorrectionWatcher &) = delete;

    // Stops any earlier watch, then watches the focused field of the app `pid`. Nothing is watched
    // in a secure (password or unreadable) field.
    void start(const QString &pastedText, ProcessId pid, const std::optional<QString> &languageCode);
    // Ends the current watch; safe when nothing is watched.
    void stop();
    bool isWatching() const;

    // Whether the spell checker knows `word` in the language. Without a language, or in one the
    // spell checker has no dictionary for, every word counts as known.
    static bool isKnownWord(SpellChecker &spellChecker, const QString &word, const std::optional<QString> &languageCode);
    bool isKnownWord(const QString &word, const std::optional<QString> &languageCode) const;

    // Called on the main thread with the pairs learned from one evaluation.
    std::function<void(const std::vector<LearnedPair> &)> onLearned;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;  // the watch's timers hold it weakly
};

}  // namespace sorvin
