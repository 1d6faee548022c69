#pragma once

#include "platform/Task.h"

#include <QString>

#include <functional>
#include <optional>

namespace sorvin {

// How term mining asks a language model for a term. Adopted by the local clean-up model.
class MiningModel {
public:
    virtual ~MiningModel() = default;
    // The model is loaded and can answer now.
    virtual bool isResident() const = 0;
    // Never throws; nothing when the model cannot answer or `isAborted` (callable from any thread)
    // said stop.
    virtual Task<std::optional<QString>> complete(QString prompt, int maxTokens, std::function<bool()> isAborted) = 0;
};

}  // namespace sorvin
