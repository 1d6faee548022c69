#pragma once

#include "platform/Result.h"

#include <fstream>
#include <sstream>
#include <string>

namespace sorvin::inference::lm {

// The whole content of a (small) text file; `what` names it in the error.
inline Result<std::string> readFileText(const std::string &path, const QString &what)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Error::make(QStringLiteral("Cannot read the %1 %2.").arg(what, QString::fromStdString(path)),
                           QStringLiteral("model"));
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace sorvin::inference::lm
