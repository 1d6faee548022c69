#pragma once

#include "platform/LocalModelRuntime.h"

#include <QUrl>

#include <atomic>

namespace sorvin {

// The local language model on our own CPU runtime (inference/lm), its files from the model hub.
class InferenceLocalModelRuntime final : public LocalModelRuntime {
public:
    // Downloads go to `hubEndpoint` (empty: the hub's public endpoint).
    explicit InferenceLocalModelRuntime(QUrl hubEndpoint = {});

    QString localLocation(const QString &downloadBase, const QString &repositoryId) const override;
    void limitBufferCache(std::size_t bytes) override;
    Task<LoadResult> loadFolder(QString folder) override;
    Task<LoadResult> download(QString downloadBase, QString repositoryId, QString revision,
                              DownloadProgressHandler progress, std::stop_token stop) override;
    QString downloadHost() const override { return m_endpoint.host(); }

    const QUrl &hubEndpoint() const { return m_endpoint; }
    std::size_t bufferCacheLimit() const { return m_bufferCacheLimit; }

private:
    QUrl m_endpoint;
    std::atomic<std::size_t> m_bufferCacheLimit{0};
};

}  // namespace sorvin
