#include "pipeline/DictationKeyMonitor.h"

#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <cassert>
#include <utility>

namespace sorvin {

namespace {

using Kind = HotkeyStateMachine::State::Kind;

const Logger &healthLog()
{
    static const Logger log("monitor-health");
    return log;
}

const Logger &keyTestLog()
{
    static const Logger log("key-test");
    return log;
}

}  // namespace

DictationKeyMonitor::DictationKeyMonitor(KeyEventTap &tap) : m_tap(tap)
{
    m_tap.setChangeHandler([this] {
        if (onTapChanged)
            onTapChanged();
    });
}

DictationKeyMonitor::~DictationKeyMonitor()
{
    m_tap.setChangeHandler(nullptr);
    if (m_tapStarted)
        m_tap.stop();
}

void DictationKeyMonitor::setKey(DictationKey key)
{
    SORVIN_MAIN_THREAD_ONLY();
    const bool changed = key != m_key;
    m_key = key;
    if (changed)
        resetMachine();
}

void DictationKeyMonitor::setSuspended(bool suspended)
{
    SORVIN_MAIN_THREAD_ONLY();
    const bool beginsRecording = suspended && !m_suspended;
    m_suspended = suspended;
    if (beginsRecording)
        resetMachine();
}

bool DictationKeyMonitor::isKeyAvailable(DictationKey key) const
{
    SORVIN_MAIN_THREAD_ONLY();
    const auto physical = modifierKeyFor(key);
    return physical && m_tap.hasKey(*physical);
}

bool DictationKeyMonitor::start()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (m_running && checkHealth())
        return true;
    m_lastStartLackedTrust = !isTrusted();
    if (m_lastStartLackedTrust) {
        m_lastStartError = QStringLiteral("Sorvin may not watch the keyboard.");
        return false;
    }
    const Status started = m_tap.start([this](const KeyTapEvent &event) {
        assert(MainQueue::isMainThread());
        handleEvent(event);
    });
    if (!started) {
        // The owner retries every few seconds while the tap cannot start (a refused portal stays
        // refused for the run): a reason is logged when it is new, not at every retry.
        if (started.error().description != m_lastStartError)
            healthLog().info("key tap not started: %s", qPrintable(started.error().domain));
        m_lastStartError = started.error().description;
        return false;
    }
    m_tapStarted = true;
    m_lastStartError.clear();
    m_running = true;
    return true;
}

bool DictationKeyMonitor::checkHealth()
{
    SORVIN_MAIN_THREAD_ONLY();
    const bool trusted = isTrusted();
    if (!m_tapStarted)
        return false;
    const bool alive = m_tap.isRunning();
    if (m_running) {
        if (trusted && alive)
            return true;
        stop();
        return false;
    }
    return false;
}

void DictationKeyMonitor::stop()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (m_tapStarted)
        m_tap.stop();
    m_tapStarted = false;
    m_running = false;
    if (m_pressFromCommand && m_tap.hearsCommandsWhenStopped())
        return;
    resetMachine();
}

void DictationKeyMonitor::resetMachine()
{
    SORVIN_MAIN_THREAD_ONLY();
    m_keyWasDown = false;
    endOpenCapture();
}

void DictationKeyMonitor::endOpenCapture()
{
    const Kind before = m_machine.state.kind;
    m_machine.reset();
    // Reported after the reset, so a handler that calls back finds the machine at rest.
    if (before == Kind::holding)
        report(Effect::cancel);
    else if (before == Kind::handsFree)
        report(Effect::commit);
}

void DictationKeyMonitor::captureRefused()
{
    SORVIN_MAIN_THREAD_ONLY();
    m_machine.reset();
}

void DictationKeyMonitor::toggleHandsFree()
{
    SORVIN_MAIN_THREAD_ONLY();
    m_pressFromCommand = false;
    switch (m_machine.state.kind) {
    case Kind::idle:
        m_machine.state = HotkeyStateMachine::State::handsFree();
        report(Effect::beginCapture);
        return;
    case Kind::handsFree:
        m_machine.state = HotkeyStateMachine::State::idle();
        report(Effect::commit);
        return;
    case Kind::holding:
    case Kind::suppressed:
    case Kind::handsFreeStopping:
        return;
    }
}

void DictationKeyMonitor::stopHandsFree()
{
    SORVIN_MAIN_THREAD_ONLY();
    switch (m_machine.state.kind) {
    case Kind::handsFree:
        m_machine.state = HotkeyStateMachine::State::idle();
        break;
    case Kind::holding:
        // The key is down: its release must not end the next dictation too.
        m_machine.state = HotkeyStateMachine::State::suppressed();
        break;
    case Kind::idle:
    case Kind::suppressed:
    case Kind::handsFreeStopping:
        break;
    }
    if (onEffect)
        onEffect(Effect::commit, false);
}

void DictationKeyMonitor::handleEvent(const KeyTapEvent &event)
{
    SORVIN_MAIN_THREAD_ONLY();
    // A toggle stands for the fallback shortcut, which works while keys are being recorded.
    if (m_suspended && event.type != KeyTapEvent::Type::triggerToggle)
        return;
    bool press = false;
    switch (event.type) {
    case KeyTapEvent::Type::keyDown:
        if (onUserInput)
            onUserInput(true);
        report(m_machine.otherKeyDown());
        return;
    case KeyTapEvent::Type::pointerDown:
        if (onUserInput)
            onUserInput(false);
        return;
    case KeyTapEvent::Type::triggerToggle:
        if (onPressForTest && m_machine.state.is(Kind::idle)) {
            std::exchange(onPressForTest, nullptr)();
            return;
        }
        toggleHandsFree();
        m_pressFromCommand = event.fromCommand;
        return;
    case KeyTapEvent::Type::triggerDown:
    case KeyTapEvent::Type::triggerUp:
        // Shares the held state with the key itself, so a key heard both ways counts once.
        press = event.type == KeyTapEvent::Type::triggerDown;
        if (press == m_keyWasDown)
            return;
        m_keyWasDown = press;
        m_heldByTrigger = press;
        pressOrRelease(press, event.timestamp, event.fromCommand);
        return;
    case KeyTapEvent::Type::flagsChanged:
        // Neither a test's pass nor a dictation: the key is left to the way the test waits for.
        if (onPressForTest && testHearsOnlyTriggers) {
            if (const auto physical = modifierKeyFor(m_key); physical && event.key == physical && (event.held & kindBit(kindOf(*physical))))
                keyTestLog().info("the key heard in an X11 window does not pass the test: only the desktop's way reaches Wayland windows");
            return;
        }
        break;
    }

    const auto physical = modifierKeyFor(m_key);
    if (!physical || event.key != physical)
        return;
    const bool flagSet = (event.held & kindBit(kindOf(*physical))) != 0;
    if (flagSet) {
        // With the flag still set, a second event means the other key of the kind holds it.
        press = !m_keyWasDown;
        m_keyWasDown = !m_keyWasDown;
        m_heldByTrigger = false;
    } else {
        if (!m_keyWasDown)
            return;
        m_keyWasDown = false;
    }
    pressOrRelease(press, event.timestamp, false);
}

void DictationKeyMonitor::pressOrRelease(bool press, double timestamp, bool fromCommand)
{
    if (press)
        m_pressFromCommand = fromCommand;
    if (press && onPressForTest && m_machine.state.is(Kind::idle)) {
        std::exchange(onPressForTest, nullptr)();
        return;
    }
    if (press) {
        // fn is never seen here; every key we can see may double-tap.
        m_machine.doubleTapEnabled = true;
        report(m_machine.keyDown(timestamp));
    } else {
        report(m_machine.keyUp(timestamp));
    }
}

void DictationKeyMonitor::report(Effect effect)
{
    const bool handsFree = m_machine.state.is(Kind::handsFree);
    if (effect == Effect::none && !handsFree)
        return;
    if (onEffect)
        onEffect(effect, handsFree);
}

}  // namespace sorvin
