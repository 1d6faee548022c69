/*
 * Opens a desktop's settings panel by trying known programs in order and starting the first that
 * works as a separate process. When none does, the error returned tells the user how to get there
 * by hand. Success means that the program was started, not that it showed the wanted page.
 */
#include "platform/linux/xdg/XdgDesktopSettings.h"

#include <QProcess>
#include <QStandardPaths>

namespace sorvin {

namespace {

struct Panel {
    const char *program;
    QStringList arguments;
};

// Starts the first panel whose program is installed.
bool openFirst(std::initializer_list<Panel> panels)
{
    for (const Panel &panel : panels) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(panel.program));
        // A program that is found but cannot be started does not end the search; the next panel is
        // tried.
        if (!path.isEmpty() && QProcess::startDetached(path, panel.arguments))
            return true;
    }
    return false;
}

}  // namespace

Status XdgDesktopSettings::openKeyboardSettings(KeyboardPage page)
{
    // This page exists only in KDE's settings, so no other desktop's program is tried.
    if (page == KeyboardPage::legacyX11Apps) {
        if (openFirst({{"systemsettings", {QStringLiteral("kcm_kwinxwayland")}}, {"systemsettings5", {QStringLiteral("kcm_kwinxwayland")}}}))
            return Status::success();
        return Error::make(QStringLiteral("Open KDE's System Settings \u2192 Applications \u2192 Legacy X11 App Support."));
    }
    if (openFirst({{"systemsettings", {QStringLiteral("kcm_keys")}},
                   {"systemsettings5", {QStringLiteral("kcm_keys")}},
                   {"gnome-control-center", {QStringLiteral("keyboard")}}}))
        return Status::success();
    return Error::make(QStringLiteral("Open the keyboard shortcuts of your desktop's settings."));
}

Status XdgDesktopSettings::openAccessibilitySettings()
{
    // GNOME's program comes first here but last for the shortcuts above, which decides the panel
    // where both desktops are installed.
    if (openFirst({
        {"gnome-control-center", {QStringLiteral("universal-access")}},
        {"systemsettings", {QStringLiteral("kcm_access")}},
        {"systemsettings5", {QStringLiteral("kcm_access")}},
        {"xfce4-accessibility-settings", {}},
        {"mate-at-properties", {}},
        }))
        return Status::success();
    return Error::make(QStringLiteral("No accessibility settings panel was found on this desktop. Turn on assistive "
                                      "technologies with: gsettings set org.gnome.desktop.interface "
                                      "toolkit-accessibility true — then log out and in again."));
}

}  // namespace sorvin
