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
    // Ends the program with a message naming `where` when called off the main thread.
    [[noreturn]] static void diedOffTheMainThread(const char *where);
};

}  // namespace sorvin

// "Main thread only", checked in debug and sanitized builds (SORVIN_CHECK_MAIN_THREAD): a call
// from another thread ends the test run there instead of racing on a user's machine.
#ifdef SORVIN_CHECK_MAIN_THREAD
#define SORVIN_MAIN_THREAD_ONLY()                                \
    do {                                                          \
        if (!::sorvin::MainQueue::isMainThread())                 \
            ::sorvin::MainQueue::diedOffTheMainThread(__func__);  \
    } while (0)
#else
#define SORVIN_MAIN_THREAD_ONLY() static_cast<void>(0)
#endif
