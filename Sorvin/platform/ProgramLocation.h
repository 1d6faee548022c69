#pragma once

#include <QString>

namespace sorvin {

// Where this program runs from. An installed prefix and the build tree share one layout: the
// program in bin/, its resources (sounds, glossaries) in share/sorvin/ beside it.
class ProgramLocation {
public:
    explicit ProgramLocation(QString executable);
    // The running program, read once: an upgrade that replaces the file later changes nothing.
    static const ProgramLocation &current();

    const QString &executable() const { return m_executable; }
    QString resourceFolder() const;
    // The command that starts this program, as the value of Exec= in a desktop or autostart
    // entry: the installed path when installed, the build tree's when run from the clone.
    QString desktopExec() const;

private:
    QString m_executable;
    QString m_prefix;
};

// One argument of an Exec= value: quoted by the desktop-entry rules where it has a reserved
// character, "%" doubled, then escaped as a string value of the key file.
QString desktopExecArgument(const QString &argument);

}  // namespace sorvin
