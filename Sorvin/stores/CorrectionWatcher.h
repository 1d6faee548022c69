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

// After a paste, watches the field that received the text for a minute and reports the
// corrections the user makes to it. Main thread only.
class CorrectionWatcher {
public:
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

    // Called on the main thread with the pairs learned from one evaluation.
    std::function<void(const std::vector<LearnedPair> &)> onLearned;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace sorvin
