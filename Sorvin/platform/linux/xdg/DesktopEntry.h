#pragma once

// Reading and writing freedesktop .desktop files: launcher entries and autostart entries.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace sorvin::desktopentry {

// The keys of the "[Desktop Entry]" group with their raw values (the first of a repeated key);
// nothing when the file has no such group.
std::optional<std::map<QString, QString>> mainGroup(const QByteArray &contents);

// A boolean value: only "true" is true.
bool isTrue(const QString &value);

// The string escapes \s \n \t \r \\ undone, and made for a value written.
QString unescape(const QString &value);
QString escape(const QString &value);

// An Exec= value starting `program` with `arguments`, each quoted where the rules ask for it,
// and escaped as a string value.
QString execValue(const QString &program, const QStringList &arguments = {});
// The program an Exec= value starts: its first argument with the escapes, quotes and doubled "%"
// undone. Empty when there is none.
QString program(const QString &exec);

}  // namespace sorvin::desktopentry
