#pragma once

#include "platform/ParakeetSpeechPackage.h"

#include <QUrl>

namespace sorvin {

// The Parakeet speech package over Sorvin's own CPU runtime (inference/parakeet). The model set
// of "mlx-community/parakeet-tdt-0.6b-v3" (config.json, model.safetensors) is fetched by the
// model-hub client into <downloadBase>/models/mlx-community/parakeet-tdt-0.6b-v3.
class InferenceParakeetPackage final : public ParakeetSpeechPackage {
public:
    explicit InferenceParakeetPackage(QString downloadBase, QUrl hubEndpoint = {});

    QString defaultModelFolder() const override;
    bool modelsExist(const QString &folder) const override;
    Task<QString> downloadModels(DownloadProgressHandler progress, std::stop_token stop) override;
    void removeModels() override;
    Task<std::shared_ptr<ParakeetModels>> loadModels(QString folder) override;
    Task<std::shared_ptr<ParakeetModels>> loadModelsFromDefaultFolder() override;
    std::shared_ptr<ParakeetTranscriber> createTranscriber() override;
    std::vector<ParakeetMergedWord> mergeTokenTimings(const std::vector<ParakeetTokenTiming> &tokens) const override;

    // Bytes of the set's files in the default folder (what the set takes on disk).
    quint64 bytesOnDisk() const;

private:
    QString m_downloadBase;
    QUrl m_endpoint;
};

}  // namespace sorvin
