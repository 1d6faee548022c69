#pragma once

// The running applications: which one is in front, when that changes, copies of Sorvin, and
// opening locations. Main thread only.

#include "platform/Accessibility.h"
#include "platform/Published.h"
#include "platform/Result.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace sorvin {

struct RunningApp {
    ProcessId pid = 0;
    QString appId;  // desktop-file id (reverse-DNS where the app has one), else WM_CLASS; may be empty
    QString name;   // the name shown to people; may be empty

    bool operator==(const RunningApp &) const = default;
};

class Workspace {
public:
    virtual ~Workspace() = default;

    virtual std::optional<RunningApp> frontmostApplication() = 0;

    // Called on the main thread whenever another app comes to the front.
    virtual Subscription observeActivation(std::function<void(const RunningApp &)> activated) = 0;

    // Other processes running the same program as this one (never this process). The three calls
    // after it act on those copies only, and only until they end.
    virtual std::vector<ProcessId> otherRunningCopies() = 0;
    virtual void requestQuit(ProcessId pid) = 0;
    virtual void forceQuit(ProcessId pid) = 0;
    virtual bool isTerminated(ProcessId pid) = 0;

    // Opens a location with the desktop's handler.
    virtual Status openUrl(const QUrl &url) = 0;
};

}  // namespace sorvin
