#pragma once

#include "dictation/AppSettings.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace sorvin {

// What the About pane shows, as texts: the version, the models in use with their size on disk,
// and whether updates can be checked. The sizes are measured by the pane at each redraw.
struct AboutPaneModel {
    struct ModelInfo {
        QString name;
        QString detail;
        bool operator==(const ModelInfo &) const = default;
    };
    struct Inputs {
        std::optional<QString> version;  // the build's, none for a build without one
        std::optional<TranscriptionBackend> speechBackend;
        QString activeLocaleName;               // the system engine's locale, named
        std::optional<QString> speechProblem;   // why no engine can run
        std::optional<std::int64_t> parakeetSize;  // on disk; none when not downloaded
        std::optional<std::int64_t> kbWhisperSize;
        // Parakeet hears every dictation first and keeps what is not Swedish.
        bool parakeetAlongside = false;
        bool anyCleanupActive = false;
        CleanupBackend cleanupBackend = CleanupBackend::localModel;
        std::optional<std::int64_t> localModelSize;
        bool updatesConfigured = false;
    };

    QString versionLabel;
    ModelInfo speech;
    std::optional<ModelInfo> speechAlongside;  // the second speech model in use
    ModelInfo cleanup;
    QString updatesSubtitle;
    bool updateControlsEnabled = false;

    static AboutPaneModel make(const Inputs &in);
    static ModelInfo speechModelInfo(const Inputs &in);
    static ModelInfo cleanupModelInfo(const Inputs &in);
    // "≈ 460.62 MB when loaded", or "Not downloaded" without a size.
    static QString sizeText(const std::optional<std::int64_t> &bytes);
};

}  // namespace sorvin
