#pragma once

namespace sorvin::inference {

// Compute that someone waits on as it happens (a speech stream's windows) marks itself while it
// runs; work that can wait (a prompt filled ahead of need) takes its steps only between. The
// compute threads are one pool, so a step that runs while a window comes delays that window.
class ForegroundCompute {
public:
    // Marks the calling work as foreground for its lifetime; nests and may overlap other scopes.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
    };

    // Returns once no foreground work runs.
    static void waitUntilIdle();
    static bool isBusy();
};

}  // namespace sorvin::inference
