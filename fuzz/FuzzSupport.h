#pragma once

// What the fuzz targets share: the input as a file on disk, and the input cut into fields.

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace sorvin::fuzz {

// A folder of this process, in memory where the system offers it (the targets write a file
// on every run).
inline const QString &scratchFolder()
{
    static QTemporaryDir dir(QDir(QFileInfo::exists(QStringLiteral("/dev/shm")) ? QStringLiteral("/dev/shm")
                                                                            : QDir::tempPath())
                                 .filePath(QStringLiteral("sorvin-fuzz-XXXXXX")));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a scratch folder\n");
        std::abort();
    }
    static const QString path = dir.path();
    return path;
}

// Writes the input to `name` inside the scratch folder and yields its path.
inline std::string writeInput(const char *name, const uint8_t *data, size_t size)
{
    const std::string path = QDir(scratchFolder()).filePath(QString::fromLatin1(name)).toStdString();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
    return path;
}

// The input cut at NUL bytes into at least `count` fields (missing ones are empty).
inline std::vector<std::string_view> fields(const uint8_t *data, size_t size, size_t count)
{
    std::vector<std::string_view> out;
    const std::string_view all(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start <= all.size()) {
        const size_t end = all.find('\0', start);
        if (end == std::string_view::npos) {
            out.push_back(all.substr(start));
            break;
        }
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    while (out.size() < count)
        out.emplace_back();
    return out;
}

inline QString utf8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Raw UTF-16 units, lone surrogates included, as another application may hand them over.
inline QString utf16(std::string_view s)
{
    QString out(qsizetype(s.size() / 2), Qt::Uninitialized);
    if (!out.isEmpty())
        std::memcpy(out.data(), s.data(), size_t(out.size()) * sizeof(QChar));
    return out;
}

// A broken invariant: libFuzzer keeps the input as a crash.
[[noreturn]] inline void fault(const char *what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

}  // namespace sorvin::fuzz
