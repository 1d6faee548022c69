#pragma once

#include "platform/KeyEventTap.h"

namespace sorvin {

// Two ways of hearing the dictation key as one: the session's own (the X11 tap or a portal) and
// the commands of compositor bindings. The commands keep working while the main way cannot
// start (a refused portal), so a binding still dictates; health is the main way's. Stopping
// stops the main way only: the commands' events, marked as such, go on.
class CombinedKeyTap final : public KeyEventTap {
public:
    CombinedKeyTap(KeyEventTap &main, KeyEventTap &commands) : m_main(main), m_commands(commands) {}

    Status start(Handler handler) override;
    void stop() override;
    bool isRunning() const override { return m_main.isRunning(); }
    bool hasKey(ModifierKey key) const override { return m_main.hasKey(key); }
    QString desktopTrigger() const override { return m_main.desktopTrigger(); }
    bool hearsCommandsWhenStopped() const override { return m_commands.isRunning(); }
    void setChangeHandler(std::function<void()> changed) override { m_main.setChangeHandler(std::move(changed)); }

private:
    KeyEventTap &m_main;
    KeyEventTap &m_commands;
    bool m_commandsHandled = false;  // the commands have this tap's handler
};

}  // namespace sorvin
