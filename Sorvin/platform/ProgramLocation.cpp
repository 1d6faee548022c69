#include "platform/ProgramLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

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

QString ProgramLocation::desktopExec() const { return desktopExecArgument(m_executable); }

QString desktopExecArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString out = argument;
    out.replace(u'%', QStringLiteral("%%"));
    const bool quoted = out.isEmpty() || std::any_of(out.begin(), out.end(), [](QChar c) { return reserved.contains(c); });
    if (quoted) {
        QString inner;
        for (QChar c : out) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                inner += u'\\';
            inner += c;
        }
        out = u'"' + inner + u'"';
    }
    // The key file's own escapes come on top of the quoting.
    QString escaped;
    for (QChar c : out) {
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else
            escaped += c;
    }
    return escaped;
}

}  // namespace sorvin
