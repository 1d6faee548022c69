#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace sorvin {

// Earlier versions opened KDE's GlobalShortcuts session under a new token at every start, and
// KDE filed each start's shortcut as a component of its own, "sorvin2_<digits>", which System
// Settings lists and which keeps the key it was given. Those are removed through KGlobalAccel's
// D-Bus interface (the shortcut marked inactive, the component swept): a component of exactly
// that name whose only shortcut is Sorvin's dictation shortcut. Any other component, another
// app's or one holding anything else, is left alone.
class KdeShortcutLeftovers final : public QObject {
public:
    explicit KdeShortcutLeftovers(QDBusConnection bus, QObject *parent = nullptr);

    // Looks once, without blocking; `done` gets the components removed (none where KGlobalAccel
    // is not on the bus).
    void removeAll(std::function<void(const QStringList &removed)> done = {});

    static bool isLeftoverName(const QString &component);

private:
    void inspect(const QString &path);
    void settle();

    QDBusConnection m_bus;
    std::function<void(const QStringList &)> m_done;
    int m_pending = 0;
    QStringList m_removed;
};

}  // namespace sorvin
