#include "platform/CombinedKeyTap.h"

#include "platform/Log.h"

namespace sorvin {

Status CombinedKeyTap::start(Handler handler)
{
    if (!m_commands.isRunning()) {
        auto marked = [handler](const KeyTapEvent &event) {
            KeyTapEvent command = event;
            command.fromCommand = true;
            handler(command);
        };
        if (const Status commands = m_commands.start(std::move(marked)); !commands)
            Logger("monitor-health").error("key commands not taken: %s", qUtf8Printable(commands.error().description));
    }
    return m_main.start(std::move(handler));
}

void CombinedKeyTap::stop() { m_main.stop(); }

}  // namespace sorvin
