/*
 * Stands in for KWin on a session bus started for the test and checks whose word the active-window
 * feed takes. A fake scripting service on its own thread answers the calls that load and run the
 * script, and the feed then reports itself live. The same callback is sent first from a stranger's
 * connection, then from the one that owns org.kde.KWin. The first must come back as AccessDenied
 * and leave no window, the second must set the pid.
 */
#include "platform/linux/desktops/KwinScriptActiveWindow.h"

#include "support/DbusAtspiSession.h"
#include "support/Prerequisite.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;

namespace {

// KWin's scripting interface, as far as loading and running one script goes.
class ScriptingKwin final : public QDBusVirtualObject {
public:
    explicit ScriptingKwin(QDBusConnection bus) : m_bus(std::move(bus)) {}
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        // loadScript hands out the number 1, and run is answered only at /1, the path of that
        // number. For other calls the false below makes Qt send the caller an error.
        if (message.member() == QLatin1String("loadScript"))
            m_bus.send(message.createReply(QVariant(1)));
        else if (message.member() == QLatin1String("unloadScript"))
            m_bus.send(message.createReply(QVariant(true)));
        else if (message.member() == QLatin1String("run") && message.path() == QLatin1String("/1"))
            m_bus.send(message.createReply());
        else
            return false;
        return true;
    }
    QString introspect(const QString &) const override { return {}; }

private:
    QDBusConnection m_bus;
};

QDBusMessage activated(const QString &service, int pid)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/se/quentor/sorvin/ActiveWindow"),
                                                       QStringLiteral("se.quentor.sorvin.ActiveWindow"), QStringLiteral("activated"));
    call << pid << QStringLiteral("org.kde.kwrite") << QStringLiteral("kwrite") << QStringLiteral("kwrite");
    return call;
}

}  // namespace

// Only KWin says which window is in front; anyone else who calls is told no, and nothing changes.
TEST(KwinScriptActiveWindow, CallbacksFromAnyoneButKwinAreRefusedWithAnError)
{
    QString whyNot;
    const auto bus = DbusAtspiSession::start(&whyNot, 10000, DbusAtspiSession::Accessibility::off);
    if (!bus)
        SORVIN_MISSING_PREREQUISITE() << qPrintable(whyNot);
    QDBusConnection kwinBus = QDBusConnection::connectToBus(bus->sessionAddress(), QStringLiteral("kwin"));
    // KWin answers from a thread of its own: Sorvin waits for it without running the event loop.
    QThread kwinThread;
    kwinThread.start();
    ScriptingKwin kwin(kwinBus);
    kwin.moveToThread(&kwinThread);
    // SubPath lets this one object answer for each path below the root, /1 included.
    ASSERT_TRUE(kwinBus.registerVirtualObject(QStringLiteral("/"), &kwin, QDBusConnection::SubPath));
    ASSERT_TRUE(kwinBus.registerService(QStringLiteral("org.kde.KWin")));
    QDBusConnection forger = QDBusConnection::connectToBus(bus->sessionAddress(), QStringLiteral("forger"));
    {
        KwinScriptActiveWindow feed(QDBusConnection::connectToBus(bus->sessionAddress(), QStringLiteral("sorvin")));
        ASSERT_TRUE(feed.isLive());
        const QString sorvin = QDBusConnection(QStringLiteral("sorvin")).baseService();

        // BlockWithGui keeps this thread's event loop turning during the wait. The feed lives on
        // the same thread, so a plain blocking call would keep it from answering.
        const QDBusMessage forged = forger.call(activated(sorvin, 4242), QDBus::BlockWithGui, 5000);
        EXPECT_EQ(forged.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(forged.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
        EXPECT_FALSE(feed.current().has_value());

        const QDBusMessage told = kwinBus.call(activated(sorvin, 4343), QDBus::BlockWithGui, 5000);
        EXPECT_EQ(told.type(), QDBusMessage::ReplyMessage) << qPrintable(told.errorMessage());
        ASSERT_TRUE(feed.current().has_value());
        EXPECT_EQ(feed.current()->pid, ProcessId(4343));
    }
    kwinBus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    kwinThread.quit();
    // The fake is destroyed on this thread, so its own thread must have ended by then.
    kwinThread.wait();
    for (const char *name : {"kwin", "forger", "sorvin"})
        QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
}
