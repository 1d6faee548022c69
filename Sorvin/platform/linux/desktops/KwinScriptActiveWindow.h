#pragma once

#include "platform/linux/desktops/ActiveWindowFeed.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QTemporaryDir>

#include <memory>

namespace sorvin {

// The window in front on KDE: a small KWin script, loaded over org.kde.kwin.Scripting, calls
// back on every activation with the window's pid, desktop file and resource class, and with the
// open windows whenever one comes or goes. It calls our
// own unique bus name, which no other program can hold, and calls from anyone but KWin's own
// connection are refused. The script is unloaded again when this ends.
class KwinScriptActiveWindow final : public QObject, public ActiveWindowFeed, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "se.quentor.sorvin.ActiveWindow")
public:
    explicit KwinScriptActiveWindow(QDBusConnection bus);
    ~KwinScriptActiveWindow() override;

    QString name() const override { return QStringLiteral("KWin script"); }
    bool isLive() const override { return m_scriptId >= 0; }
    std::optional<ActiveWindow> current() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return m_current;
    }
    std::optional<std::vector<ActiveWindow>> openWindows() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return m_open;
    }

    // The script as loaded into KWin, calling `service` back.
    static QByteArray script(const QString &service);

public Q_SLOTS:
    Q_SCRIPTABLE void activated(int pid, const QString &desktopFile, const QString &resourceClass, const QString &resourceName);
    // The normal windows on the taskbar, as a JSON array of {pid, desktopFile, resourceClass,
    // resourceName, caption}.
    Q_SCRIPTABLE void opened(const QString &windows);

private:
    bool load();
    bool calledByKwin() const;
    // Answers a call from anyone but KWin with an error: it was not taken.
    void refuse() const;

    QDBusConnection m_bus;
    QTemporaryDir m_dir;
    QString m_pluginName;
    int m_scriptId = -1;
    std::optional<ActiveWindow> m_current;
    std::optional<std::vector<ActiveWindow>> m_open;  // none before the script's first word
};

}  // namespace sorvin
