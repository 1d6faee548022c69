#pragma once

#include "dictation/AppSettings.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace sorvin {

class LocalModelCleanupService;
class SystemLanguageModel;

// One back end as its option row shows it.
struct CleanupBackendOption {
    CleanupBackend backend;
    QString title;
    QString subtitle;
    bool isSelected = false;
    // A back end that cannot run here is shown but cannot be chosen.
    bool isAvailable = true;

    bool operator==(const CleanupBackendOption &) const = default;
};

// The local model on disk: downloading wins over damaged, damaged over installed, installed over
// not downloaded; the last failure shows under whichever it is, except damaged, which says why
// itself.
struct LocalModelStatus {
    enum class Kind { downloading, damaged, installed, notDownloaded };

    Kind kind = Kind::notDownloaded;
    double progress = 0;  // 0 … 1 while downloading
    QString amount;       // while downloading: "0.6 of 2.3 GB · 25%", the percentage alone before the size is known
    QString title;
    QString subtitle;     // none while downloading
    std::optional<QString> error;

    bool operator==(const LocalModelStatus &) const = default;

    bool offersDownload() const { return kind == Kind::notDownloaded || kind == Kind::damaged; }
    bool offersRemoval() const { return kind == Kind::installed; }
};

// Which model cleans up, and the local model's state, as a plain function of the setting, the
// local-model service and the system model's availability.
struct CleanupBackendModel {
    struct Inputs {
        CleanupBackend backend = CleanupBackend::localModel;
        bool localModelDownloaded = false;
        std::optional<double> downloadProgress;
        std::optional<QString> lastError;
        bool systemModelAvailable = false;
        QString downloadHost = QStringLiteral("huggingface.co");  // where the model comes from
        std::optional<QString> damage;  // why the model on disk does not load
        std::optional<std::int64_t> downloadSize;  // the bytes listed for the running download
        std::optional<std::int64_t> memoryUse;     // what the model takes while loaded

        static Inputs current(const AppSettings &settings, const LocalModelCleanupService &localModel,
                              const SystemLanguageModel &systemModel);
    };

    std::array<CleanupBackendOption, 2> options;  // the system model, then the local model
    LocalModelStatus localModel;

    bool operator==(const CleanupBackendModel &) const = default;

    static CleanupBackendModel make(const Inputs &inputs);
    static LocalModelStatus status(const Inputs &inputs);
    // The name the texts give the model's host: "Hugging Face", else the host in use (a mirror).
    static QString hostName(const QString &downloadHost);
    // "Uses 2.3 GB of memory while loaded." (decimal units, as download sizes are named; MB
    // below a gigabyte).
    static QString memoryUseText(std::int64_t bytes);
};

}  // namespace sorvin
