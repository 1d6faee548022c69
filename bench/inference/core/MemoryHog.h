#pragma once

// A second process holding most of the memory the system has available, as the browser and editor
// of a busy desktop do while the user dictates: it writes every page it takes (so each is
// resident, not merely promised), then waits to be ended. It is bounded: it takes what
// /proc/meminfo calls available less what it is told to leave, never more. The kernel's
// out-of-memory killer takes it before anything else (oom_score_adj 1000), it dies with the bench
// (PR_SET_PDEATHSIG) and the bench ends it when it is done with it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace sorvin::bench {

// A /proc/meminfo field in bytes ("MemAvailable", "Cached", ...); 0 when absent.
inline uint64_t memInfoBytes(const std::string &field)
{
    std::ifstream in("/proc/meminfo");
    std::string name, unit;
    uint64_t kb = 0;
    while (in >> name >> kb) {
        std::getline(in, unit);
        if (name == field + ":")
            return kb * 1024;
    }
    return 0;
}

// A /proc/self/status field in bytes ("VmRSS", "RssAnon", "RssFile", "VmHWM"); 0 when absent.
inline uint64_t selfStatusBytes(const std::string &field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return uint64_t(std::stoull(line.substr(field.size() + 1))) * 1024;
    }
    return 0;
}

class MemoryHog {
public:
    ~MemoryHog() { end(); }
    MemoryHog(const MemoryHog &) = delete;
    MemoryHog &operator=(const MemoryHog &) = delete;

    // Holds the available memory less `leaveBytes`; nullptr when there is not that much (or no
    // process could be started). Returns once every page is written.
    static std::unique_ptr<MemoryHog> start(uint64_t leaveBytes)
    {
        const uint64_t available = memInfoBytes("MemAvailable");
        if (available <= leaveBytes)
            return nullptr;
        const auto bytes = std::size_t(available - leaveBytes);
        int ready[2];
        if (pipe(ready) != 0)
            return nullptr;
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0) {
            close(ready[0]);
            close(ready[1]);
            return nullptr;
        }
        if (pid == 0) {
            // Only async-signal-safe calls here: the bench has threads.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(0);
            if (int fd = open("/proc/self/oom_score_adj", O_WRONLY); fd >= 0) {
                (void)!write(fd, "1000", 4);
                close(fd);
            }
            void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                _exit(1);
            // Small pages, as a program's heap mostly is; each written so it is resident.
            madvise(p, bytes, MADV_NOHUGEPAGE);
            const long page = sysconf(_SC_PAGESIZE);
            for (std::size_t at = 0; at < bytes; at += std::size_t(page))
                static_cast<volatile char *>(p)[at] = 1;
            (void)!write(ready[1], "1", 1);
            for (;;)
                pause();
        }
        close(ready[1]);
        std::unique_ptr<MemoryHog> hog(new MemoryHog(pid, bytes));
        // Writing a few GB takes seconds; a hog that has not finished within two minutes is ended.
        pollfd wait{ready[0], POLLIN, 0};
        char byte = 0;
        const bool held = poll(&wait, 1, 120000) == 1 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        if (!held)
            return nullptr;
        return hog;
    }

    uint64_t bytes() const { return m_bytes; }
    // False once the kernel ended it (its out-of-memory killer, where the machine ran short).
    bool alive()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }
    void end()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    MemoryHog(pid_t pid, std::size_t bytes) : m_pid(pid), m_bytes(bytes) {}

    pid_t m_pid;
    std::size_t m_bytes;
};

}  // namespace sorvin::bench
