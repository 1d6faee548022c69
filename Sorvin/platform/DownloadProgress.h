#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace sorvin {

// How far a model download is: the fraction done (0 … 1) of the bytes listed for the files it
// fetches, and those bytes once the listing is in (a file already on disk is not part of them).
// A bare fraction converts to one whose size is not known.
struct DownloadProgress {
    DownloadProgress(double fraction = 0.0, std::optional<std::int64_t> totalBytes = std::nullopt)
        : fraction(fraction), totalBytes(totalBytes)
    {
    }

    double fraction;
    std::optional<std::int64_t> totalBytes;

    bool operator==(const DownloadProgress &) const = default;
};

// Called with each step of a download; may be called on any thread.
using DownloadProgressHandler = std::function<void(DownloadProgress)>;

// A step of a model service's download, on the main thread: its published `downloadSize` (when
// the step knows it and it changed) and then its `downloadProgress`.
template <class Service>
void publishDownloadStep(Service &service, const DownloadProgress &step)
{
    if (step.totalBytes && service.downloadSize.get() != step.totalBytes)
        service.downloadSize = step.totalBytes;
    service.downloadProgress = step.fraction;
}

}  // namespace sorvin
