#include "platform/linux/DesktopEntryIcons.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace sorvin;

TEST(DesktopEntryIcons, ReadsTheIconOfTheAppsDesktopFile)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/org.example.Editor.desktop");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Action new]\nIcon=wrong\n\n[Desktop Entry]\nName=Editor\nIcon=accessories-text-editor\n");
    }
    EXPECT_EQ(desktopEntryIconName(QStringLiteral("org.example.Editor")), QStringLiteral("accessories-text-editor"));
    EXPECT_FALSE(desktopEntryIconName(QStringLiteral("org.example.Missing")).has_value());
    EXPECT_FALSE(desktopEntryIconName(QStringLiteral("../etc/passwd")).has_value()) << "an app id is no path";
    QFile::remove(path);
}
