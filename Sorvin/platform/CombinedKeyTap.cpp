#include "platform/CombinedKeyTap.h"

#include "platform/Log.h"
#include "platform/MainQueue.h"

namespace sorvin {

Status CombinedKeyTap::start(Handler handler)
{
    SORVIN_MAIN_THREAD_ONLY();
    // The commands may be listening already (the program takes their name at its start, so a
    // binding never hears that Sorvin is not running): they get this handler all the same.
    if (!m_commandsHandled || !m_commands.isRunning()) {
        auto marked = [handler](const KeyTapEvent &event) {
            KeyTapEvent command = event;
            command.fromCommand = true;
            handler(command);
        };
        if (const Status commands = m_commands.start(std::move(marked)); !commands)
            Logger("monitor-health").error("key commands not taken: %s", qUtf8Printable(commands.error().description));
        else
            m_commandsHandled = true;
    }
    return m_main.start(std::move(handler));
}

void CombinedKeyTap::stop()
{
    SORVIN_MAIN_THREAD_ONLY();
    m_main.stop();
}

}  // namespace sorvin
