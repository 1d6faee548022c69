#pragma once

#include "platform/MainQueue.h"
#include "platform/Workspace.h"

#include <set>

namespace sorvin::test {

class FakeWorkspace final : public Workspace {
public:
    std::optional<RunningApp> frontmostApplication() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return front;
    }
    Subscription observeActivation(std::function<void(const RunningApp &)> activated) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return m_activated.connect(std::move(activated));
    }
    std::vector<ProcessId> otherRunningCopies() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return copies;
    }
    void requestQuit(ProcessId pid) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        quitRequests.push_back(pid);
    }
    void forceQuit(ProcessId pid) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        forceQuits.push_back(pid);
        terminated.insert(pid);
    }
    bool isTerminated(ProcessId pid) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return terminated.count(pid) > 0;
    }
    Status openUrl(const QUrl &url) override
    {
        SORVIN_MAIN_THREAD_ONLY();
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
