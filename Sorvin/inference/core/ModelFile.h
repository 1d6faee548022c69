#pragma once

#include "platform/Result.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace sorvin::inference {

// The most a model's text file (config, tokenizer) may hold: the largest published tokenizer is
// a few tens of megabytes. A bigger one is not read.
inline constexpr std::size_t kMaxModelTextBytes = std::size_t(64) << 20;

// A file of a model folder open for reading. Only a regular file is opened (a link to one is
// followed): a FIFO, socket, device or folder is refused at once, never waited on.
class ModelFile {
public:
    ModelFile() = default;
    ~ModelFile();
    ModelFile(ModelFile &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)), m_size(other.m_size), m_path(std::move(other.m_path))
    {
    }
    ModelFile &operator=(ModelFile &&other) noexcept;
    ModelFile(const ModelFile &) = delete;
    ModelFile &operator=(const ModelFile &) = delete;

    static Result<ModelFile> open(const std::string &path);

    const std::string &path() const { return m_path; }
    // The size when it was opened.
    uint64_t size() const { return m_size; }
    // Exactly `count` bytes at `offset`; an error when the file ends before (it was cut short
    // since it was opened) or cannot be read.
    Status readAt(void *out, std::size_t count, uint64_t offset) const;
    // Lets the system's cache of these bytes go: read into memory of the caller's own, they would
    // otherwise be held twice, and a desktop short of memory would lose other programs' cache to
    // the copy nobody reads. Only advice; nothing fails.
    void dropCached(uint64_t offset, std::size_t count) const;

private:
    int m_fd = -1;
    uint64_t m_size = 0;
    std::string m_path;
};

// The whole of a small text file of a model; `what` names it in errors ("model configuration").
Result<std::string> readModelText(const std::string &path, const QString &what,
                                  std::size_t maxBytes = kMaxModelTextBytes);

}  // namespace sorvin::inference
