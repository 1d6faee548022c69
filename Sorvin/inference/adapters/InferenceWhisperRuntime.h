#pragma once

#include "platform/WhisperRecognizer.h"

#include <QUrl>

namespace sorvin {

// Whisper on our own CPU runtime (inference/whisper), its files from the model hub.
class InferenceWhisperRuntime final : public WhisperRuntime {
public:
    explicit InferenceWhisperRuntime(QUrl hubEndpoint = {});

    Task<QString> download(QString downloadBase, QString repository, QString revision, QStringList files,
                           DownloadProgressHandler progress, std::stop_token stop) override;
    Task<std::shared_ptr<WhisperRecognizer>> create(WhisperRecognizerConfig config) override;

private:
    QUrl m_endpoint;
};

}  // namespace sorvin
