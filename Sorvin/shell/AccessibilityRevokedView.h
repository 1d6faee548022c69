#pragma once

#include "platform/Clock.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace sorvin {

class StatusBadge;

class Accessibility;
class DesktopSettings;

// The content of the "accessibility-revoked" window: says that dictation is off because the
// accessibility access went away, opens the desktop's panel, and notices by itself, once a
// second, when access is back.
class AccessibilityRevokedView : public QWidget {
public:
    AccessibilityRevokedView(Accessibility &accessibility, DesktopSettings &desktop, std::function<void()> onGranted,
                             QWidget *parent = nullptr);

    bool granted() const { return m_granted; }
    void poll();  // one tick of the once-a-second check
    QString statusText() const;
    QString hintText() const;

    static const QString &explanation();

protected:
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    void refreshStatus();
    void openSettings();

    Accessibility &m_accessibility;
    DesktopSettings &m_desktop;
    std::function<void()> m_onGranted;
    bool m_granted;
    RepeatingTimer m_timer;
    StatusBadge *m_status;
    QLabel *m_hint;
};

}  // namespace sorvin
