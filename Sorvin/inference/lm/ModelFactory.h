#pragma once

#include "inference/hub/HubClient.h"
#include "inference/lm/ModelContainer.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <stop_token>

namespace sorvin::inference::lm {

// Loads model containers. A configuration with a folder (`directory`) is read from that folder
// and never touches the network; one with only a repository id first brings the repository's
// weights, configuration and tokenizer files ("*.safetensors", "*.json") into the hub client's
// local location, reporting the completed fraction, and then reads them from there.
class ModelFactory {
public:
    static ModelFactory &shared();

    QCoro::Task<Result<std::shared_ptr<ModelContainer>>> loadContainer(hub::HubClient &hub,
                                                                       ModelConfiguration configuration,
                                                                       DownloadProgressHandler progress = {},
                                                                       std::stop_token stop = {});
};

}  // namespace sorvin::inference::lm
