// The hub's file listing of a repository, its paths, and where they would land on disk.

#include "FuzzSupport.h"

#include "inference/hub/HubClient.h"

#include <QByteArray>
#include <QDir>

using namespace sorvin::inference::hub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QStringList globs{QStringLiteral("*.safetensors"), QStringLiteral("*.json"),
                                   QStringLiteral("config.json"), QStringLiteral("[!.]*.tx?")};
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QStringList &wanted : {QStringList(), globs}) {
        auto files = parseFileListing(body, wanted);
        if (!files)
            continue;
        // A path the listing lets through stays inside the repository's folder.
        const QString root = QStringLiteral("/base/models/owner/name");
        for (const RepoFile &f : files.value()) {
            const QString target = QDir::cleanPath(QDir(root).filePath(f.path));
            if (!target.startsWith(root + QLatin1Char('/')))
                sorvin::fuzz::fault("a listed path escapes the repository's folder");
        }
    }
    return 0;
}
