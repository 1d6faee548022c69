#include "stores/DirectorySize.h"

#include <filesystem>

namespace sorvin {

std::optional<std::int64_t> directorySize(const QString &folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::recursive_directory_iterator it(fs::path(folder.toStdString()), fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return std::nullopt;
    std::int64_t total = 0;
    bool counted = false;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        std::error_code entryError;
        if (!fs::is_regular_file(it->symlink_status(entryError)) || entryError)
            continue;
        const std::uintmax_t size = it->file_size(entryError);
        total += entryError ? 0 : std::int64_t(size);
        counted = true;
    }
    if (!counted)
        return std::nullopt;
    return total;
}

}  // namespace sorvin
