#include "platform/linux/XdgDesktopSettings.h"

#include <QProcess>
#include <QStandardPaths>

namespace sorvin {

Status XdgDesktopSettings::openAccessibilitySettings()
{
    struct Panel {
        const char *program;
        QStringList arguments;
    };
    const Panel panels[] = {
        {"gnome-control-center", {QStringLiteral("universal-access")}},
        {"systemsettings", {QStringLiteral("kcm_access")}},
        {"systemsettings5", {QStringLiteral("kcm_access")}},
        {"xfce4-accessibility-settings", {}},
        {"mate-at-properties", {}},
    };
    for (const Panel &panel : panels) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(panel.program));
        if (!path.isEmpty() && QProcess::startDetached(path, panel.arguments))
            return Status::success();
    }
    return Error::make(QStringLiteral("No accessibility settings panel was found on this desktop. Turn on assistive "
                                      "technologies with: gsettings set org.gnome.desktop.interface "
                                      "toolkit-accessibility true — then log out and in again."));
}

}  // namespace sorvin
