#pragma once

#include "platform/Accessibility.h"

#include <optional>

namespace sorvin {

// One process held through a pidfd. Its signals reach that process and no other: once it has
// ended, even before its parent collects it, nothing is sent, so a pid the kernel has since given
// to a new process is never hit.
class ProcessHandle {
public:
    // Nothing when no such process runs or the kernel has no pidfds.
    static std::optional<ProcessHandle> open(ProcessId pid);

    ProcessHandle(ProcessHandle &&other) noexcept;
    ProcessHandle &operator=(ProcessHandle &&other) noexcept;
    ProcessHandle(const ProcessHandle &) = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;
    ~ProcessHandle();

    ProcessId pid() const { return m_pid; }

    // False when the process has ended and nothing was sent.
    bool signal(int signalNumber) const;
    // True once the process has ended; a zombie has ended.
    bool hasEnded() const;

private:
    ProcessHandle(int fd, ProcessId pid) : m_fd(fd), m_pid(pid) {}

    int m_fd = -1;
    ProcessId m_pid = 0;
};

}  // namespace sorvin
