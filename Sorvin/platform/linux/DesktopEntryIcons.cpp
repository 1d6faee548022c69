#include "platform/linux/DesktopEntryIcons.h"

#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QStandardPaths>
#include <QTextStream>

namespace sorvin {

std::optional<QString> desktopEntryIconName(const QString &appId)
{
    if (appId.isEmpty() || appId.contains(u'/'))
        return std::nullopt;
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, appId + QStringLiteral(".desktop"));
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QTextStream in(&file);
    bool inEntry = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == u"[Desktop Entry]";
            continue;
        }
        if (inEntry && line.startsWith(QLatin1String("Icon="))) {
            const QString value = line.mid(5).trimmed();
            if (!value.isEmpty())
                return value;
        }
    }
    return std::nullopt;
}

std::optional<QImage> desktopEntryIcon(const QString &appId)
{
    const auto name = desktopEntryIconName(appId);
    if (!name)
        return std::nullopt;
    QImage image;
    if (QFileInfo(*name).isAbsolute())
        image.load(*name);
    else
        image = QIcon::fromTheme(*name).pixmap(128, 128).toImage();
    if (image.isNull())
        return std::nullopt;
    return image;
}

}  // namespace sorvin
