#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace sorvin {

// Total size in bytes of the regular files below `folder`, hidden files and subfolders
// included, symbolic links not followed. Nothing when the folder cannot be read or holds no
// regular file, so an empty download and a missing one are told apart (0 is a real size).
std::optional<std::int64_t> directorySize(const QString &folder);

}  // namespace sorvin
