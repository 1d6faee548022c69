#include "platform/linux/system/ProcessHandle.h"

#include <cerrno>
#include <poll.h>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace sorvin {

namespace {

// Through syscall(): glibc 2.36's <sys/pidfd.h> declares its wrappers without C linkage.
int pidfdOpen(ProcessId pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSendSignal(int fd, int signalNumber) { return int(::syscall(SYS_pidfd_send_signal, fd, signalNumber, nullptr, 0)); }

}  // namespace

std::optional<ProcessHandle> ProcessHandle::open(ProcessId pid)
{
    if (pid <= 0)
        return std::nullopt;
    const int fd = pidfdOpen(pid);
    if (fd < 0)
        return std::nullopt;
    return ProcessHandle(fd, pid);
}

ProcessHandle::ProcessHandle(ProcessHandle &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_pid(std::exchange(other.m_pid, 0))
{
}

ProcessHandle &ProcessHandle::operator=(ProcessHandle &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_pid = std::exchange(other.m_pid, 0);
    }
    return *this;
}

ProcessHandle::~ProcessHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ProcessHandle::signal(int signalNumber) const
{
    // A zombie still takes signals through its pidfd; it has ended all the same.
    if (m_fd < 0 || hasEnded())
        return false;
    return pidfdSendSignal(m_fd, signalNumber) == 0;
}

bool ProcessHandle::hasEnded() const
{
    if (m_fd < 0)
        return true;
    // A pidfd becomes readable when its process ends.
    pollfd p{m_fd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n != 0;
}

}  // namespace sorvin
