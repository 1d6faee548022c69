#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

namespace sorvin {

// A call on a later turn of the main loop, made once however often it is asked for before it
// runs, and never once its context object is gone. Panes read a store on a later turn after its
// change announcement, never inside it.
class LaterTurn {
public:
    LaterTurn(QObject *context, std::function<void()> call) : m_context(context), m_call(std::move(call)) {}

    void request()
    {
        if (m_pending || !m_context)
            return;
        m_pending = true;
        QMetaObject::invokeMethod(m_context, [this] { run(); }, Qt::QueuedConnection);
    }
    // Marks a request as done by a direct call, so the queued one does nothing twice.
    void ranNow() { m_pending = false; }
    bool isPending() const { return m_pending; }

private:
    void run()
    {
        if (!m_pending)
            return;
        m_pending = false;
        m_call();
    }

    QPointer<QObject> m_context;
    std::function<void()> m_call;
    bool m_pending = false;
};

}  // namespace sorvin
