#pragma once

#include "platform/Workspace.h"

#include <set>

namespace sorvin::test {

class FakeWorkspace final : public Workspace {
public:
    std::optional<RunningApp> frontmostApplication() override { return front; }
    Subscription observeActivation(std::function<void(const RunningApp &)> activated) override
    {
        return m_activated.connect(std::move(activated));
    }
    std::vector<ProcessId> otherRunningCopies() override { return copies; }
    void requestQuit(ProcessId pid) override { quitRequests.push_back(pid); }
    void forceQuit(ProcessId pid) override
    {
        forceQuits.push_back(pid);
        terminated.insert(pid);
    }
    bool isTerminated(ProcessId pid) override { return terminated.count(pid) > 0; }
    Status openUrl(const QUrl &url) override
    {
        opened.push_back(url);
        return {};
    }

    void activate(RunningApp app)
    {
        front = app;
        m_activated.notify(app);
    }

    std::optional<RunningApp> front;
    std::vector<ProcessId> copies, quitRequests, forceQuits;
    std::set<ProcessId> terminated;
    std::vector<QUrl> opened;

private:
    Signal<RunningApp> m_activated;
};

}  // namespace sorvin::test
