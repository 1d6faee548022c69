#include "platform/DesktopSession.h"

namespace sorvin {

QString DesktopSession::waylandNotice()
{
    return QStringLiteral(
        "This is a Wayland session: Sorvin's windows run through XWayland; the lines \u201ckey:\u201d and "
        "\u201capp in front:\u201d below say how the dictation key and the app in front are reached on this desktop.");
}

}  // namespace sorvin
