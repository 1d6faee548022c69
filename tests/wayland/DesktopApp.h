#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atspi/atspi.h>

#include <optional>

namespace sorvin::test {

class WaylandDesktop;

// A real app of the desktop's (gedit, gnome-text-editor, kwrite, mousepad, foot), started as a
// user starts it and read the way its user's tools read it: an editor's document over the
// accessibility bus, as a screen reader reads it; a terminal's input in the file its shell writes.
class DesktopApp {
public:
    ~DesktopApp() { stop(); }

    // Starts `argv` in the desktop's environment with `extra` laid over it.
    bool start(const WaylandDesktop &desktop, const QStringList &argv, const QProcessEnvironment &extra, QString *whyNot);
    // For an editor: a bounded wait until its document is on the accessibility bus.
    bool waitForDocument(int timeoutMs);
    void stop();
    qint64 pid() const { return m_process.processId(); }

    // The document's text; nothing while the app shows none.
    std::optional<QString> text();
    // Whether the document holds the keyboard focus.
    bool documentHasFocus();
    // The elements that take text or hold the focus, by role and name, for a failure message.
    QString describe();

private:
    AtspiAccessible *document();  // a reference the caller drops

    QProcess m_process;
};

}  // namespace sorvin::test
