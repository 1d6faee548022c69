#include "inference/lm/ModelFactory.h"

namespace sorvin::inference::lm {

ModelFactory &ModelFactory::shared()
{
    static ModelFactory factory;
    return factory;
}

QCoro::Task<Result<std::shared_ptr<ModelContainer>>> ModelFactory::loadContainer(hub::HubClient &hub,
                                                                                 ModelConfiguration configuration,
                                                                                 DownloadProgressHandler progress,
                                                                                 std::stop_token stop)
{
    if (configuration.directory.empty()) {
        QStringList globs;
        globs << QStringLiteral("*.safetensors") << QStringLiteral("*.json");
        auto folder = co_await hub.snapshot(QString::fromStdString(configuration.id),
                                            QString::fromStdString(configuration.revision), globs, progress, stop);
        if (!folder)
            co_return folder.error();
        configuration.directory = folder.value().toStdString();
    }
    co_return ModelContainer::load(configuration);
}

}  // namespace sorvin::inference::lm
