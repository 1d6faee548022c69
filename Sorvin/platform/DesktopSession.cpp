#include "platform/DesktopSession.h"

namespace sorvin {

QString DesktopSession::waylandNotice()
{
    return QStringLiteral(
        "This is a Wayland session: the dictation key and the paste work only while an X11 app's window "
        "is in front; in Wayland apps the key is not heard and nothing is pasted. For every app, log out "
        "and choose an X11 session on the login screen (on GNOME: the gear at the bottom right, "
        "\u201cGNOME on Xorg\u201d).");
}

}  // namespace sorvin
