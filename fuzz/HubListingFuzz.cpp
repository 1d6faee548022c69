// The hub's file listing of a repository, its paths, where they would land on disk, and the
// bounds a listing is held to.

#include "FuzzSupport.h"

#include "inference/hub/HubClient.h"

#include <QByteArray>
#include <QDir>

using namespace sorvin::inference::hub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QStringList globs{QStringLiteral("*.safetensors"), QStringLiteral("*.json"),
                                   QStringLiteral("config.json"), QStringLiteral("[!.]*.tx?")};
    // Small bounds, so that inputs of a fuzzer's size reach both sides of them.
    const ListingLimits limits{qint64(size % 2 ? 1024 : kMaxListingBytes), int(size % 3) + 1};
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QStringList &wanted : {QStringList(), globs}) {
        for (const ListingLimits &bounds : {ListingLimits{}, limits}) {
            auto files = parseFileListing(body, wanted, bounds);
            if (!files)
                continue;
            if (body.size() > bounds.maxBytes)
                sorvin::fuzz::fault("a listing larger than its bound was read");
            if (files.value().size() > std::size_t(bounds.maxEntries))
                sorvin::fuzz::fault("a listing yielded more files than its bound allows");
            // A path the listing lets through stays inside the repository's folder.
            const QString root = QStringLiteral("/base/models/owner/name");
            for (const RepoFile &f : files.value()) {
                const QString target = QDir::cleanPath(QDir(root).filePath(f.path));
                if (!target.startsWith(root + QLatin1Char('/')))
                    sorvin::fuzz::fault("a listed path escapes the repository's folder");
                if (f.size < 0 || f.size > kMaxHubFileBytes)
                    sorvin::fuzz::fault("a listed size is out of bounds");
            }
        }
    }
    return 0;
}
