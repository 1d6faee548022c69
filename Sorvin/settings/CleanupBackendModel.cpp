/*
 * Turns a snapshot of settings and model services into the texts and flags the back-end options
 * and local-model status need. Inputs::current() reads the live values once; make() and status()
 * then work on that snapshot alone, so equal inputs give equal models. make() fills the two
 * options and leaves the local model's state to status(), which gets its host and memory wording
 * from the two text helpers.
 */
#include "settings/CleanupBackendModel.h"

#include "cleanup/LocalModelCleanupService.h"
#include "platform/NumberFormats.h"
#include "platform/SystemLanguageModel.h"
#include "settings/CleanupLevelModel.h"

#include <algorithm>

namespace sorvin {

CleanupBackendModel::Inputs CleanupBackendModel::Inputs::current(const AppSettings &settings,
                                                                 const LocalModelCleanupService &localModel,
                                                                 const SystemLanguageModel &systemModel)
{
    // The values are matched to the fields of Inputs by position. Several share a type, such as
    // lastError and damage, so a swapped pair would still compile.
    return {settings.cleanupBackend.get(), localModel.isDownloaded.get(), localModel.downloadProgress.get(),
            localModel.lastError.get(), systemModel.availability().available, localModel.downloadHost(),
            localModel.damage.get(), localModel.downloadSize.get(), localModel.memoryUse.get()};
}

LocalModelStatus CleanupBackendModel::status(const Inputs &in)
{
    const QString name = QString::fromLatin1(kLocalModelDisplayName);
    LocalModelStatus s;
    s.error = in.lastError;
    // The order of these branches sets the precedence. A running download comes first because the
    // model may already be on disk, as when a damaged one is fetched again.
    if (in.downloadProgress) {
        s.kind = LocalModelStatus::Kind::downloading;
        // A reported 1.02 becomes 1.0, and the amount text is made from the clamped value, so the
        // two agree.
        s.progress = std::clamp(*in.downloadProgress, 0.0, 1.0);
        s.amount = formats::downloadProgress(s.progress, in.downloadSize);
        s.title = QStringLiteral("Downloading model\u2026");
    } else if (in.localModelDownloaded && in.damage) {
        // A damage reason counts only while the model is on disk; without the files the status
        // falls through to not downloaded.
        s.kind = LocalModelStatus::Kind::damaged;
        s.title = QStringLiteral("Model damaged");
        s.subtitle = name + QStringLiteral(" is on this computer but can't be loaded: ") + *in.damage +
                     QStringLiteral(" Download it again to replace its files.");
        s.error = std::nullopt;  // the load's failure is the reason above
    } else if (in.localModelDownloaded) {
        s.kind = LocalModelStatus::Kind::installed;
        s.title = QStringLiteral("Model installed");
        s.subtitle = name + QStringLiteral(" QAT (4-bit), stored on this computer. Cleanup runs entirely on-device.");
        if (in.memoryUse)
            s.subtitle += QLatin1Char(' ') + memoryUseText(*in.memoryUse);
    } else {
        s.kind = LocalModelStatus::Kind::notDownloaded;
        s.title = QStringLiteral("Model not downloaded");
        // The host fills %1 before the ending is joined on. That ending tells what happens
        // meanwhile, which depends on whether a system model can step in.
        s.subtitle = QStringLiteral("\u2248 2.3 GB one-time download from %1. Until it is installed, ").arg(hostName(in.downloadHost)) +
                     (in.systemModelAvailable ? QStringLiteral("cleanup keeps using the system model.")
                                              : QStringLiteral("dictations paste without cleanup."));
    }
    return s;
}

QString CleanupBackendModel::hostName(const QString &downloadHost)
{
    // The hub setting may point elsewhere (a mirror): the texts name the host in use.
    return downloadHost == QLatin1String("huggingface.co") ? QStringLiteral("Hugging Face") : downloadHost;
}

QString CleanupBackendModel::memoryUseText(std::int64_t bytes)
{
    // The limit is where rounding to whole megabytes would reach 1000: 999,499,999 bytes still
    // give 999 MB, while 999,500,000 switch to gigabytes. Amounts below half a megabyte would
    // round to 0 and are shown as 1 MB.
    const QString amount = bytes >= 999'500'000
                               ? formats::gigabytes(bytes) + QStringLiteral(" GB")
                               : formats::plainInteger(std::max<std::int64_t>(1, (bytes + 500'000) / 1'000'000)) +
                                     QStringLiteral(" MB");
    return QStringLiteral("Uses %1 of memory while loaded.").arg(amount);
}

CleanupBackendModel CleanupBackendModel::make(const Inputs &in)
{
    CleanupBackendModel m;
    // Selection follows the setting alone, so the system model can be marked as chosen and
    // unavailable at once. The local model is always available, since choosing it does not need
    // the download.
    m.options[0] = {CleanupBackend::systemModel, QStringLiteral("System language model"),
                    in.systemModelAvailable
                        ? QStringLiteral("The operating system's built-in model. Nothing to download, but a cleanup pass "
                                         "is noticeably slower even pre-warmed.")
                        : QStringLiteral("Not available: Linux has no system language model."),
                    in.backend == CleanupBackend::systemModel, in.systemModelAvailable};
    m.options[1] = {CleanupBackend::localModel, QString::fromLatin1(kLocalModelDisplayName) + QStringLiteral(" (open model, runs locally)"),
                    QStringLiteral("Small open model running locally on this computer's processor. One-time download; "
                                   "fast, and handles Swedish well."),
                    in.backend == CleanupBackend::localModel, true};
    m.localModel = status(in);
    return m;
}

}  // namespace sorvin
