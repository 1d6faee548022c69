#include "platform/linux/system/JsonFileUserDefaults.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace sorvin;

TEST(UserDefaults, TypedReadsConvertLikeTheSettingsExpect)
{
    MemoryUserDefaults d;
    d.set(QStringLiteral("n"), 6.5);
    d.set(QStringLiteral("i"), 3);
    d.set(QStringLiteral("s"), "YES");
    d.set(QStringLiteral("list"), QStringList{QStringLiteral("en")});
    EXPECT_EQ(d.string(QStringLiteral("n")), QStringLiteral("6.5"));
    EXPECT_EQ(d.number(QStringLiteral("i")), 3.0);
    EXPECT_EQ(d.boolean(QStringLiteral("s")), true);
    EXPECT_EQ(d.boolean(QStringLiteral("i")), true);
    EXPECT_FALSE(d.stringArray(QStringLiteral("s")).has_value()) << "a string is no array of strings";
    EXPECT_FALSE(d.string(QStringLiteral("list")).has_value());
    EXPECT_FALSE(d.object(QStringLiteral("missing")).has_value());
}

TEST(UserDefaults, RegisteredDefaultsAreReadThroughButNeverWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    {
        JsonFileUserDefaults d(path);
        d.registerDefaults({{QStringLiteral("soundsEnabled"), DefaultsValue(true)}});
        EXPECT_EQ(d.boolean(QStringLiteral("soundsEnabled")), true);
        EXPECT_FALSE(QFile::exists(path)) << "registering writes nothing";
        d.set(QStringLiteral("historyEnabled"), false);
    }
    JsonFileUserDefaults again(path);
    EXPECT_FALSE(again.object(QStringLiteral("soundsEnabled")).has_value());
    EXPECT_EQ(again.boolean(QStringLiteral("historyEnabled")), false);
}

TEST(UserDefaults, EveryTypeRoundTripsThroughTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/settings.json"));
    const QByteArray data("{\"com.apple.mail\":\"email\"}\0\xff", 29);
    {
        JsonFileUserDefaults d(path);
        d.set(QStringLiteral("b"), true);
        d.set(QStringLiteral("i"), std::int64_t(1) << 53);
        d.set(QStringLiteral("d"), 12.25);
        d.set(QStringLiteral("nan"), std::nan(""));
        d.set(QStringLiteral("s"), QStringLiteral("sv-SE ✓"));
        d.set(QStringLiteral("l"), QStringList{QStringLiteral("en"), QStringLiteral("sv")});
        d.set(QStringLiteral("data"), data);
        d.set(QStringLiteral("gone"), 1);
        d.remove(QStringLiteral("gone"));
    }
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    JsonFileUserDefaults d(path);
    EXPECT_EQ(d.storedValue(QStringLiteral("b")), DefaultsValue(true));
    EXPECT_EQ(d.storedValue(QStringLiteral("i")), DefaultsValue(std::int64_t(1) << 53));
    EXPECT_EQ(d.storedValue(QStringLiteral("d")), DefaultsValue(12.25));
    EXPECT_TRUE(std::isnan(*d.number(QStringLiteral("nan"))));
    EXPECT_EQ(d.storedValue(QStringLiteral("s")), DefaultsValue(QStringLiteral("sv-SE ✓")));
    EXPECT_EQ(d.stringArray(QStringLiteral("l")), (QStringList{QStringLiteral("en"), QStringLiteral("sv")}));
    EXPECT_EQ(d.data(QStringLiteral("data")), data);
    EXPECT_FALSE(d.storedValue(QStringLiteral("gone")).has_value());
}

TEST(UserDefaults, DamagedFileIsSetAsideAndDefaultsApply)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"values\": {\"historyEnabled\": {\"type\":\"bool\", \"val");  // cut off mid-write
    }
    test::LogCapture logs;
    JsonFileUserDefaults d(path);
    EXPECT_FALSE(d.object(QStringLiteral("historyEnabled")).has_value());
    const auto aside = QDir(dir.path()).entryList({QStringLiteral("settings.json.damaged-*")});
    ASSERT_EQ(aside.size(), 1) << "the damaged file is kept for inspection";
    d.set(QStringLiteral("soundsEnabled"), false);
    JsonFileUserDefaults again(path);
    EXPECT_EQ(again.boolean(QStringLiteral("soundsEnabled")), false);
}

TEST(UserDefaults, UnreadableEntriesStayInTheFileUntilTheirKeyIsWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    const QByteArray entries = R"({
        "wrongType": {"type": "bool", "value": "yes"},
        "unquotedInteger": {"type": "integer", "value": 12},
        "newerEncoding": {"type": "date", "value": "2026-12-16"},
        "notBase64": {"type": "data", "value": "!!!not base64 {"},
        "soundsEnabled": {"type": "bool", "value": true}})";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"values\": " + entries + "}");
    }
    const auto fileValues = [&] {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(f.readAll()).object().value(u"values").toObject();
    };
    const QJsonObject original = QJsonDocument::fromJson(entries).object();

    test::LogCapture logs;
    JsonFileUserDefaults d(path);
    EXPECT_FALSE(d.storedValue(QStringLiteral("wrongType")).has_value());
    EXPECT_FALSE(d.storedValue(QStringLiteral("unquotedInteger")).has_value());
    EXPECT_FALSE(d.storedValue(QStringLiteral("notBase64")).has_value());
    EXPECT_EQ(d.boolean(QStringLiteral("soundsEnabled")), true);
    EXPECT_EQ(logs.messages().filter(QStringLiteral("\"newerEncoding\" unreadable")).size(), 1);

    d.set(QStringLiteral("historyEnabled"), false);
    for (const char *key : {"wrongType", "unquotedInteger", "newerEncoding", "notBase64"})
        EXPECT_EQ(fileValues().value(QLatin1String(key)), original.value(QLatin1String(key))) << key;

    d.set(QStringLiteral("wrongType"), true);
    d.remove(QStringLiteral("newerEncoding"));
    JsonFileUserDefaults again(path);
    EXPECT_EQ(again.boolean(QStringLiteral("wrongType")), true);
    EXPECT_FALSE(fileValues().contains(QStringLiteral("newerEncoding")));
    EXPECT_EQ(fileValues().value(u"unquotedInteger"), original.value(u"unquotedInteger"));
}

TEST(UserDefaults, FailedWriteKeepsTheValueAndRetriesLater)
{
    QTemporaryDir dir;
    // A file where the settings folder should be: no write can succeed, not even as root.
    const QString folder = dir.filePath(QStringLiteral("blocked"));
    const QString path = folder + QStringLiteral("/settings.json");
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    JsonFileUserDefaults d(path);
    test::LogCapture logs;
    d.set(QStringLiteral("historyEnabled"), false);
    EXPECT_FALSE(d.lastWriteSucceeded());
    EXPECT_EQ(d.boolean(QStringLiteral("historyEnabled")), false);
    ASSERT_TRUE(QFile::remove(folder));
    d.set(QStringLiteral("soundsEnabled"), true);
    EXPECT_TRUE(d.lastWriteSucceeded());
    JsonFileUserDefaults again(path);
    EXPECT_EQ(again.boolean(QStringLiteral("historyEnabled")), false) << "the earlier change is not lost";
}
