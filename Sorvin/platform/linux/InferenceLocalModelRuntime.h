#pragma once

#include "platform/LocalModelRuntime.h"
#include "platform/UserDefaults.h"

#include <QUrl>

#include <atomic>

namespace sorvin {

// The local language model on our own CPU runtime (inference/lm), its files from the model hub.
class InferenceLocalModelRuntime final : public LocalModelRuntime {
public:
    static constexpr const char *hubEndpointKey = "modelHubEndpoint";

    // The hub endpoint is read from `defaults` ("modelHubEndpoint") at each download; without a
    // value (or without defaults) the hub's public endpoint.
    explicit InferenceLocalModelRuntime(const UserDefaults *defaults = nullptr);

    QString localLocation(const QString &downloadBase, const QString &repositoryId) const override;
    void limitBufferCache(std::size_t bytes) override;
    Task<LoadResult> loadFolder(QString folder) override;
    Task<LoadResult> download(QString downloadBase, QString repositoryId, QString revision,
                              std::function<void(double)> progress) override;

    QUrl hubEndpoint() const;
    std::size_t bufferCacheLimit() const { return m_bufferCacheLimit; }

private:
    const UserDefaults *m_defaults;
    std::atomic<std::size_t> m_bufferCacheLimit{0};
};

}  // namespace sorvin
