#pragma once

#include "platform/LoginItem.h"

#include <QByteArray>
#include <QString>

namespace sorvin {

// Launch at login as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<desktop id>.desktop.
// Registered means that file exists, reads as a desktop entry and is neither Hidden nor switched
// off with X-GNOME-Autostart-enabled=false. The file is written atomically (a crash leaves the
// old one or none, never half of one); failures carry the system's own reason. The entry names
// its program in TryExec too, so one left behind by a removed program starts nothing.
class XdgAutostartLoginItem final : public LoginItem {
public:
    XdgAutostartLoginItem(QString desktopId, QString program, QString configHome = standardConfigHome());

    // $XDG_CONFIG_HOME, or ~/.config when it is unset or not an absolute path.
    static QString standardConfigHome();
    QString entryPath() const;
    // The entry that starts `program`.
    static QByteArray entryContents(const QString &program);

    bool isEnabled() const override;
    Status enable() override;
    Status disable() override;

    // For an installed program at its start: an entry that is on but starts a program that is no
    // installed copy (a clone's build, or one since deleted) is written anew to start this one,
    // so launch at login follows the user from the clone to the package. Any other entry, and any
    // entry when this program is not installed itself, stays as it is. True when it was rewritten.
    Result<bool> adoptEntryOfClone();

private:
    // Whether `program` is an installed copy: its prefix carries the launcher entry of this id.
    bool isInstalledCopy(const QString &program) const;

    QString m_desktopId;
    QString m_program;
    QString m_configHome;
};

}  // namespace sorvin
