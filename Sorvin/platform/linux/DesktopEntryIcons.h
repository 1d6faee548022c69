#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace sorvin {

// An app's icon by its app id: the Icon= of its desktop file (in the XDG data folders'
// applications/), looked up in the icon theme, or the file it names.
std::optional<QImage> desktopEntryIcon(const QString &appId);

// The desktop file's Icon= value, for tests: nullopt when there is no such desktop file or key.
std::optional<QString> desktopEntryIconName(const QString &appId);

}  // namespace sorvin
