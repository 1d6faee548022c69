#include "pipeline/FallbackShortcut.h"

#include "platform/MainQueue.h"

#include <cassert>

namespace sorvin {

FallbackShortcut::FallbackShortcut(GlobalShortcut &backend, UserDefaults &defaults, std::function<void()> action, Keys keys)
    : m_backend(backend), m_keys(keys), m_defaults(defaults), m_action(std::move(action))
{
    // An unreadable stored value reads as no combination.
    const auto text = m_defaults.string(QString::fromLatin1(defaultsKey));
    if (!text)
        return;
    m_combination = KeyCombination::fromText(*text);
    if (m_combination) {
        const Status taken = take(*m_combination);
        (void)taken;  // its error is in lastError; the assignment stays for when it frees up
    }
}

FallbackShortcut::~FallbackShortcut()
{
    if (m_combination)
        release();
}

Status FallbackShortcut::take(const KeyCombination &combination)
{
    if (m_keys == Keys::takenByDesktop)
        return Status::success();
    Status taken = m_backend.grab(combination, [this] {
        assert(MainQueue::isMainThread());
        if (m_action)
            m_action();
    });
    lastError = taken ? QString() : taken.error().description;
    return taken;
}

void FallbackShortcut::release()
{
    if (m_keys == Keys::grabbedHere)
        m_backend.release();
}

Status FallbackShortcut::setCombination(std::optional<KeyCombination> combination)
{
    if (combination == m_combination && (!combination || lastError.get().isEmpty()))
        return Status::success();
    const QString key = QString::fromLatin1(defaultsKey);
    if (!combination) {
        release();
        m_combination.reset();
        m_defaults.remove(key);
        lastError = QString();
        return Status::success();
    }
    Status taken = take(*combination);
    if (!taken) {
        const QString refused = lastError.get();
        // Put the previous combination back; the refusal is what the user needs to read.
        if (m_combination && !m_paused) {
            const Status restored = take(*m_combination);
            (void)restored;
        } else {
            release();
        }
        lastError = refused;
        return taken;
    }
    m_combination = combination;
    m_defaults.set(key, combination->toText());
    if (m_paused)
        release();
    return Status::success();
}

void FallbackShortcut::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    if (!m_combination)
        return;
    if (paused) {
        release();
        return;
    }
    const Status taken = take(*m_combination);
    (void)taken;  // as at start: the error is in lastError
}

}  // namespace sorvin
