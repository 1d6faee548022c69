#include "platform/ProgramLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace sorvin {

ProgramLocation::ProgramLocation(QString executable)
    : m_executable(std::move(executable)),
      m_prefix(QDir::cleanPath(QFileInfo(m_executable).absolutePath() + QStringLiteral("/..")))
{
}

const ProgramLocation &ProgramLocation::current()
{
    static const ProgramLocation location(QCoreApplication::applicationFilePath());
    return location;
}

QString ProgramLocation::resourceFolder() const { return m_prefix + QStringLiteral("/share/sorvin"); }

}  // namespace sorvin
