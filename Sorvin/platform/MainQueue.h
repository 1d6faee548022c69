#pragma once

#include <functional>

namespace sorvin {

// The main thread's queue of small tasks. Posting is thread-safe; tasks run in posting order on
// the main thread, from the Qt event loop (or from drain() in tests).
class MainQueue {
public:
    static void post(std::function<void()> task);

    // Runs queued tasks, including those they post, until the queue is empty. Main thread only.
    // Returns the number of tasks run.
    static int drain();

    static bool isMainThread();
};

}  // namespace sorvin
