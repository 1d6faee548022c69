/*
 * Turns a snapshot of settings, plan and sizes into the finished texts of the About pane. It
 * measures nothing and keeps no state, so equal inputs give equal texts. One function assembles
 * the result, asking a helper for each model's name and detail, and both helpers share the same
 * wording for sizes.
 */
#include "settings/AboutPaneModel.h"

#include "platform/NumberFormats.h"
#include "settings/CleanupLevelModel.h"

namespace sorvin {

QString AboutPaneModel::sizeText(const std::optional<std::int64_t> &bytes)
{
    if (!bytes)
        return QStringLiteral("Not downloaded");
    // An estimate: below a megabyte, whole kilobytes say all there is to say.
    constexpr std::int64_t kMegabyte = 1024 * 1024;
    // Adding 512 rounds to the nearest kilobyte: 1,500 bytes give 2012 / 1024 = 1 KB, and 1,536
    // give 2048 / 1024 = 2 KB. Sizes under 1,024 bytes go to the general formatter, as do those of
    // a megabyte or more.
    const QString size = *bytes >= 1024 && *bytes < kMegabyte ? QString::number((*bytes + 512) / 1024) + QStringLiteral(" KB")
                                                              : formats::byteCount(*bytes);
    return QStringLiteral("\u2248 ") + size + QStringLiteral(" when loaded");
}

AboutPaneModel::ModelInfo AboutPaneModel::speechModelInfo(const Inputs &in)
{
    // No backend means the plan found nothing to run, so its problem takes the place of the
    // detail, or a dash when none was reported.
    if (!in.speechBackend)
        return {QStringLiteral("Not set up"), in.speechProblem.value_or(QStringLiteral("\u2014"))};
    switch (*in.speechBackend) {
    case TranscriptionBackend::systemEngine:
        // Pocketsphinx runs inside Sorvin on a model that came with the system's packages.
        return {QStringLiteral("Pocketsphinx (") + in.activeLocaleName + u')', QStringLiteral("Model from the system's packages")};
    case TranscriptionBackend::parakeet: return {QStringLiteral("Parakeet v3 (NVIDIA)"), sizeText(in.parakeetSize)};
    case TranscriptionBackend::kbWhisper: return {QStringLiteral("KB-Whisper small"), sizeText(in.kbWhisperSize)};
    }
    return {};
}

AboutPaneModel::ModelInfo AboutPaneModel::cleanupModelInfo(const Inputs &in)
{
    const QString model = QString::fromLatin1(kLocalModelDisplayName);
    // This comes first because a backend is set even while cleanup is off, and naming it then
    // would suggest that it is in use.
    if (!in.anyCleanupActive)
        return {QStringLiteral("Off"), QStringLiteral("No cleanup model is used")};
    if (in.cleanupBackend == CleanupBackend::systemModel)
        return {QStringLiteral("System language model"), QStringLiteral("Not available on Linux \u2014 dictations paste without cleanup")};
    // The size doubles as the sign that the model is there: a missing one leads to the text below,
    // which also tells what happens to dictations.
    if (in.localModelSize)
        return {model + QStringLiteral(" (4-bit)"), sizeText(in.localModelSize)};
    return {model, QStringLiteral("Not downloaded \u2014 dictations paste without cleanup")};
}

AboutPaneModel AboutPaneModel::make(const Inputs &in)
{
    AboutPaneModel m;
    m.versionLabel = QStringLiteral("Version ") + in.version.value_or(QStringLiteral("dev")) + QStringLiteral(" (beta)");
    m.speech = speechModelInfo(in);
    // The second entry belongs to KB-Whisper alone. When Parakeet is the main backend it already
    // fills the first entry, so the flag adds nothing there.
    if (in.speechBackend == TranscriptionBackend::kbWhisper && in.parakeetAlongside)
        m.speechAlongside = ModelInfo{QStringLiteral("Parakeet v3 (NVIDIA)"), sizeText(in.parakeetSize)};
    m.cleanup = cleanupModelInfo(in);
    m.updatesSubtitle = in.updatesConfigured
                            ? QStringLiteral("Apart from downloading the speech models you choose, checking for updates is the "
                                             "only network request Sorvin can make, and only with this consent.")
                            : QStringLiteral("Update checks are not available in Linux builds: Sorvin never contacts an update "
                                             "server. To update, install a new build.");
    m.updateControlsEnabled = in.updatesConfigured;
    return m;
}

}  // namespace sorvin
