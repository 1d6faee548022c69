/*
 * Opens the files of a model for reading at given offsets and reports failures as errors that
 * carry the path. ModelFile::open yields an object that owns one descriptor; a move hands it over
 * and the destructor closes it. Reads pass their own offset to the system, so they share no file
 * position and need no order among themselves. readModelText runs the whole sequence for a text
 * file: open, compare the size with a limit, read everything, close on return.
 */
#include "inference/core/ModelFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvin::inference {

namespace {

Error fileError(const std::string &path, const std::string &what)
{
    return Error::make(QString::fromStdString(path + ": " + what), QStringLiteral("model file"));
}

}  // namespace

ModelFile::~ModelFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ModelFile &ModelFile::operator=(ModelFile &&other) noexcept
{
    if (this != &other) {
        // The descriptor held so far is closed first, since nothing else would close it. The other
        // object is left with -1, which its destructor skips.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = other.m_size;
        m_path = std::move(other.m_path);
    }
    return *this;
}

Result<ModelFile> ModelFile::open(const std::string &path)
{
    // Not blocking: opening a FIFO for reading would otherwise wait for a writer for good.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fileError(path, std::string("cannot open: ") + std::strerror(errno));
    ModelFile file;
    // From this line on the object owns the descriptor, so the error returns below close it.
    file.m_fd = fd;
    file.m_path = path;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fileError(path, std::string("cannot read its size: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return fileError(path, "not a regular file (a folder, FIFO, socket or device)");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.m_size = uint64_t(st.st_size);
    return file;
}

void ModelFile::dropCached(uint64_t offset, std::size_t count) const
{
    if (m_fd >= 0 && count > 0)
        posix_fadvise(m_fd, off_t(offset), off_t(count), POSIX_FADV_DONTNEED);
}

Status ModelFile::readAt(void *out, std::size_t count, uint64_t offset) const
{
    auto *bytes = static_cast<char *>(out);
    // pread may return fewer bytes than asked, so the loop moves on by what came: 100 bytes
    // arriving as 60 and 40 take two rounds. A count of zero succeeds without a read.
    while (count > 0) {
        const ssize_t n = ::pread(m_fd, bytes, count, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fileError(m_path, std::string("cannot be read: ") + std::strerror(errno));
        if (n == 0)
            return fileError(m_path, "the file ended early: it changed while it was read");
        bytes += n;
        count -= std::size_t(n);
        offset += uint64_t(n);
    }
    return Status::success();
}

Result<std::string> readModelText(const std::string &path, const QString &what, std::size_t maxBytes)
{
    auto file = ModelFile::open(path);
    if (!file)
        return Error::make(QStringLiteral("Cannot read the %1 %2").arg(what, file.error().description),
                           QStringLiteral("model file"));
    // Checked before the text is allocated, so an oversized file costs no memory.
    if (file.value().size() > maxBytes)
        return Error::make(QStringLiteral("The %1 %2 is larger than %3 MB; it was not read.")
                               .arg(what, QString::fromStdString(path))
                               .arg(maxBytes >> 20),
                           QStringLiteral("model file"));
    std::string text(std::size_t(file.value().size()), '\0');
    if (Status read = file.value().readAt(text.data(), text.size(), 0); !read)
        return Error::make(QStringLiteral("Cannot read the %1 %2").arg(what, read.error().description),
                           QStringLiteral("model file"));
    return text;
}

}  // namespace sorvin::inference
