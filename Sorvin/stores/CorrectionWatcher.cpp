#include "stores/CorrectionWatcher.h"

#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/SpellChecker.h"
#include "platform/Task.h"
#include "stores/CorrectionDiff.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>

namespace sorvin {

std::optional<QString> readAXValue(AccessibleElement &element)
{
    Result<QString> value = element.value();
    if (!value.ok())
        return std::nullopt;
    return std::move(value).value();
}

namespace {

bool isPasswordField(AccessibleElement &element)
{
    const Result<AccessibleRole> role = element.role();
    return role.ok() && role.value() == AccessibleRole::passwordField;
}

// The language the spell checker can check in, or nothing.
std::optional<QString> usableLanguage(SpellChecker &spellChecker, const std::optional<QString> &languageCode)
{
    if (!languageCode || languageCode->isEmpty() || !spellChecker.hasLanguage(*languageCode))
        return std::nullopt;
    return languageCode;
}

}  // namespace

struct CorrectionWatcher::Impl : std::enable_shared_from_this<Impl> {
    Impl(CorrectionWatcher &owner, Accessibility &accessibility, SpellChecker &spellChecker)
        : owner(owner), accessibility(accessibility), spellChecker(spellChecker) {}

    CorrectionWatcher &owner;
    Accessibility &accessibility;
    SpellChecker &spellChecker;

    // The watch; `watching` stands for "an observer exists".
    bool watching = false;
    Subscription valueObserver, focusObserver;
    AccessibleElementRef observedElement, appElement;
    QString pastedText, baseline, lastSeenValue;
    std::vector<LearnedPair> reportedPairs;
    std::optional<QString> languageCode;
    bool sawValueNotification = false;
    std::optional<Instant> firstChangeAt;
    TaskHandle<void> debounceTask, ceilingTask, pollTask;
    // Every stop moves it on, so a timer that wakes for an older watch does nothing.
    std::int64_t generation = 0;

    void start(const QString &pasted, ProcessId pid, const std::optional<QString> &language);
    void stop();
    void handleFocusChanged();
    void handleValueChanged();
    void poll();
    void noteChange();
    void evaluate();
    bool focusMoved();

    // Runs `body` on this watcher once `when` has come, unless the watch has ended since.
    template <class Body>
    TaskHandle<void> at(Instant when, Body body)
    {
        const std::weak_ptr<Impl> weak = weak_from_this();
        const std::int64_t started = generation;
        return spawn([weak, started, when, body]() -> Task<void> {
            const bool due = co_await sleepUntil(when);
            const auto self = weak.lock();
            if (due && self && self->generation == started)
                body(*self);
        });
    }
};

void CorrectionWatcher::Impl::start(const QString &pasted, ProcessId pid, const std::optional<QString> &language)
{
    stop();
    if (accessibility.isSecureInputEnabled())
        return;
    AccessibleElementRef app = accessibility.applicationElement(pid);
    if (!app)
        return;
    Result<AccessibleElementRef> focused = app->focusedElement();
    if (!focused.ok() || !focused.value())
        return;
    AccessibleElementRef element = focused.value();
    if (isPasswordField(*element))
        return;
    const std::optional<QString> value = readAXValue(*element);
    if (!value || value->size() > maxValueLength || !CorrectionDiff::locatePastedSpan(pasted, *value))
        return;

    const std::weak_ptr<Impl> weak = weak_from_this();
    const std::int64_t started = generation;
    Subscription focusSubscription = app->observeFocusChanged([weak, started] {
        if (auto self = weak.lock(); self && self->generation == started)
            self->handleFocusChanged();
    });
    if (!focusSubscription)
        return;  // nothing of this app can be observed
    // Apps that report no text changes are still watched by polling.
    Subscription valueSubscription = element->observeValueChanged([weak, started] {
        if (auto self = weak.lock(); self && self->generation == started)
            self->handleValueChanged();
    });

    watching = true;
    focusObserver = std::move(focusSubscription);
    valueObserver = std::move(valueSubscription);
    observedElement = std::move(element);
    appElement = std::move(app);
    pastedText = pasted;
    baseline = *value;
    lastSeenValue = *value;
    reportedPairs.clear();
    languageCode = language;
    sawValueNotification = false;

    const Instant now = Clock::current().now();
    const std::weak_ptr<Impl> pollWeak = weak;
    pollTask = spawn([pollWeak, started]() -> Task<void> {
        while (!isTaskCancelled()) {
            const bool due = co_await sleepFor(seconds(pollIntervalSeconds));
            const auto self = pollWeak.lock();
            if (!due || !self || self->generation != started)
                co_return;
            self->poll();
        }
    });
    ceilingTask = at(now + seconds(ceilingSeconds), [](Impl &self) { self.stop(); });
}

void CorrectionWatcher::Impl::stop()
{
    ++generation;
    for (TaskHandle<void> *task : {&debounceTask, &ceilingTask, &pollTask}) {
        task->cancel();
        *task = {};
    }
    valueObserver.reset();
    focusObserver.reset();
    watching = false;
    observedElement.reset();
    appElement.reset();
    pastedText.clear();
    baseline.clear();
    lastSeenValue.clear();
    reportedPairs.clear();
    languageCode.reset();
    firstChangeAt.reset();
    sawValueNotification = false;
}

bool CorrectionWatcher::Impl::focusMoved()
{
    if (!appElement || !observedElement)
        return true;
    const Result<AccessibleElementRef> focused = appElement->focusedElement();
    return !focused.ok() || !focused.value() || !focused.value()->isSameElement(*observedElement);
}

void CorrectionWatcher::Impl::handleFocusChanged()
{
    if (watching && focusMoved())
        stop();
}

void CorrectionWatcher::Impl::handleValueChanged()
{
    if (!watching)
        return;
    sawValueNotification = true;
    noteChange();
}

void CorrectionWatcher::Impl::poll()
{
    // Once the app has reported a change itself, its reports are enough.
    if (!watching || sawValueNotification || !observedElement)
        return;
    const std::optional<QString> value = readAXValue(*observedElement);
    if (!value || *value == lastSeenValue)
        return;
    lastSeenValue = *value;
    noteChange();
}

void CorrectionWatcher::Impl::noteChange()
{
    debounceTask.cancel();
    debounceTask = {};
    const Instant now = Clock::current().now();
    if (!firstChangeAt)
        firstChangeAt = now;
    // A burst of edits that never pauses is looked at once it has gone on long enough; there is
    // no timer for that, the next change after the cap does it.
    if (now - *firstChangeAt >= seconds(burstCapSeconds)) {
        firstChangeAt.reset();
        evaluate();
        return;
    }
    debounceTask = at(now + seconds(settleDelaySeconds), [](Impl &self) {
        self.firstChangeAt.reset();
        self.evaluate();
    });
}

void CorrectionWatcher::Impl::evaluate()
{
    if (!watching || accessibility.isSecureInputEnabled() || !observedElement || isPasswordField(*observedElement)) {
        stop();
        return;
    }
    const std::optional<QString> value = readAXValue(*observedElement);
    if (!value || value->size() > maxValueLength) {
        stop();
        return;
    }
    if (*value == baseline)
        return;
    if (reportedPairs.size() >= maxPairsPerWatch) {
        stop();
        return;
    }

    CorrectionDiff::SpellCheck flags;
    if (const std::optional<QString> language = usableLanguage(spellChecker, languageCode)) {
        flags = [this, code = *language](const QString &word) { return !spellChecker.isKnownWord(word, code); };
    }
    const std::vector<LearnedPair> found = CorrectionDiff::learnedPairs(pastedText, baseline, *value, flags);

    std::vector<LearnedPair> fresh;
    for (const LearnedPair &pair : found) {
        if (reportedPairs.size() + fresh.size() >= maxPairsPerWatch)
            break;
        if (std::find(reportedPairs.begin(), reportedPairs.end(), pair) == reportedPairs.end())
            fresh.push_back(pair);
    }
    if (fresh.empty())
        return;
    reportedPairs.insert(reportedPairs.end(), fresh.begin(), fresh.end());
    // The handler may start or stop a watch: nothing here is touched after it.
    if (auto handler = owner.onLearned)
        handler(fresh);
}

CorrectionWatcher::CorrectionWatcher(Accessibility &accessibility, SpellChecker &spellChecker)
    : m_impl(std::make_shared<Impl>(*this, accessibility, spellChecker))
{
}

CorrectionWatcher::~CorrectionWatcher() { m_impl->stop(); }

void CorrectionWatcher::start(const QString &pastedText, ProcessId pid, const std::optional<QString> &languageCode)
{
    SORVIN_MAIN_THREAD_ONLY();
    m_impl->start(pastedText, pid, languageCode);
}

void CorrectionWatcher::stop()
{
    SORVIN_MAIN_THREAD_ONLY();
    m_impl->stop();
}

bool CorrectionWatcher::isWatching() const
{
    SORVIN_MAIN_THREAD_ONLY();
    return m_impl->watching;
}

bool CorrectionWatcher::isKnownWord(SpellChecker &spellChecker, const QString &word, const std::optional<QString> &languageCode)
{
    const std::optional<QString> language = usableLanguage(spellChecker, languageCode);
    if (!language)
        return true;
    // Known when no part of it is misspelled, as a spell checker reads a phrase.
    const QStringList parts = word.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return std::all_of(parts.begin(), parts.end(),
                       [&](const QString &part) { return spellChecker.isKnownWord(part, *language); });
}

bool CorrectionWatcher::isKnownWord(const QString &word, const std::optional<QString> &languageCode) const
{
    return isKnownWord(m_impl->spellChecker, word, languageCode);
}

}  // namespace sorvin
