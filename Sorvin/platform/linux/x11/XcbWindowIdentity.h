#pragma once

#include <QObject>
#include <QString>

namespace sorvin {

// Names Sorvin's desktop id on every window it creates (_KDE_NET_WM_DESKTOP_FILE), so that the
// desktop and Sorvin's own front-app lookup know its windows by that id, not by WM_CLASS.
// Installed once on the application, before the first window.
class XcbWindowIdentity final : public QObject {
public:
    explicit XcbWindowIdentity(QString desktopId);
    ~XcbWindowIdentity() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QByteArray m_desktopId;
    unsigned m_atom = 0;
    unsigned m_utf8 = 0;
};

}  // namespace sorvin
