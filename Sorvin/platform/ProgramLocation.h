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

    // The program that desktop and autostart entries start: the installed path when installed,
    // the build tree's when run from the clone (write it with desktopentry::execValue).
    const QString &executable() const { return m_executable; }
    QString resourceFolder() const;

private:
    QString m_executable;
    QString m_prefix;
};

}  // namespace sorvin
