#pragma once

#include "inference/core/ModelFile.h"
#include "platform/Result.h"

#include <string>

namespace sorvin::inference::lm {

// The whole content of a (small) text file of the model; `what` names it in the error. Only a
// regular file of bounded size is read.
inline Result<std::string> readFileText(const std::string &path, const QString &what)
{
    return readModelText(path, what);
}

}  // namespace sorvin::inference::lm
