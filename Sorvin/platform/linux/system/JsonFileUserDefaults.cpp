/*
 * Loads settings from a JSON file into memory, answers reads from there and rewrites the whole
 * file after a change. Each entry is an object with a type name and a value, so that decode()
 * gives back the same kind of value encode() was given. load() sorts the entries into m_values
 * and, where decode() gives nothing, m_unreadable; flush() writes both back together. A key is in
 * one of the two at a time, which store() and erase() keep true.
 */
#include "platform/linux/system/JsonFileUserDefaults.h"

#include "platform/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>

namespace sorvin {
namespace {

const Logger kLog("defaults");

// JSON numbers cannot hold NaN or the infinities, so these three are written as strings, which
// decodeDouble() turns back.
QJsonValue encodeDouble(double d)
{
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return d;
}

std::optional<double> decodeDouble(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toDouble();
    // A value that is neither number nor string becomes an empty string here and ends as nullopt.
    const QString s = v.toString();
    if (s == u"nan")
        return std::nan("");
    if (s == u"inf")
        return HUGE_VAL;
    if (s == u"-inf")
        return -HUGE_VAL;
    return std::nullopt;
}

QJsonObject encode(const DefaultsValue &value)
{
    QJsonObject o;
    std::visit(
        [&o](const auto &v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, bool>) {
                o[u"type"] = QStringLiteral("bool");
                o[u"value"] = v;
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                o[u"type"] = QStringLiteral("integer");
                // Written as text because a JSON number is read as a double, exact only up to
                // 2^53: 9007199254740993 would come back as 9007199254740992.
                o[u"value"] = QString::number(v);
            } else if constexpr (std::is_same_v<V, double>) {
                o[u"type"] = QStringLiteral("double");
                o[u"value"] = encodeDouble(v);
            } else if constexpr (std::is_same_v<V, QString>) {
                o[u"type"] = QStringLiteral("string");
                o[u"value"] = v;
            } else if constexpr (std::is_same_v<V, QStringList>) {
                o[u"type"] = QStringLiteral("stringList");
                o[u"value"] = QJsonArray::fromStringList(v);
            } else {
                o[u"type"] = QStringLiteral("data");
                o[u"value"] = QString::fromLatin1(v.toBase64());
            }
        },
        value);
    return o;
}

// Gives nullopt for an unknown type name or a value that does not fit its type; load() then keeps
// the raw entry.
std::optional<DefaultsValue> decode(const QJsonValue &json)
{
    const QJsonObject o = json.toObject();
    const QString type = o.value(u"type").toString();
    const QJsonValue v = o.value(u"value");
    if (type == u"bool" && v.isBool())
        return DefaultsValue(v.toBool());
    if (type == u"integer") {
        bool ok = false;
        // A bare JSON number gives an empty string here and is refused, as is text beyond 64 bits:
        // only the quoted form that encode() writes is read.
        const qlonglong n = v.toString().toLongLong(&ok);
        if (ok)
            return DefaultsValue(std::int64_t(n));
    }
    if (type == u"double") {
        if (auto d = decodeDouble(v))
            return DefaultsValue(*d);
    }
    if (type == u"string" && v.isString())
        return DefaultsValue(v.toString());
    if (type == u"stringList" && v.isArray()) {
        QStringList list;
        for (const auto &item : v.toArray()) {
            // One wrong item refuses the whole list, as a shortened list would pass for the stored
            // one.
            if (!item.isString())
                return std::nullopt;
            list << item.toString();
        }
        return DefaultsValue(list);
    }
    if (type == u"data" && v.isString()) {
        // The lenient decoder skips what is not base64 and would hand back a mangled value.
        auto bytes = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (bytes)
            return DefaultsValue(*bytes);
    }
    return std::nullopt;
}

}  // namespace

JsonFileUserDefaults::JsonFileUserDefaults(QString path) : m_path(std::move(path)) { load(); }

QString JsonFileUserDefaults::standardPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base + QStringLiteral("/sorvin/") + QString::fromLatin1(domain) + QStringLiteral(".json");
}

void JsonFileUserDefaults::load()
{
    QFile file(m_path);
    // A missing file is the normal first start: nothing is logged and both maps stay empty.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        kLog.error("settings file unreadable; defaults apply");
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    const QJsonObject values = doc.object().value(u"values").toObject();
    // Valid JSON of the wrong shape counts as damaged too: [] parses without error but is no
    // object, and {} lacks "values". An empty file fails in the parser.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().value(u"values").isObject()) {
        // Keep the damaged file for the user to inspect; never overwrite it.
        const QString aside = m_path + QStringLiteral(".damaged-") +
                              QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
        // Moved away so that the next flush() creates a new file at m_path and leaves the damaged
        // one alone.
        QFile::rename(m_path, aside);
        kLog.error("settings file damaged; set aside, defaults apply");
        return;
    }
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (auto v = decode(it.value())) {
            m_values[it.key()] = *v;
        } else {
            m_unreadable[it.key()] = it.value();
            kLog.error("settings entry \"%s\" unreadable; its default applies and the entry is kept as it is",
                       qPrintable(it.key()));
        }
    }
}

bool JsonFileUserDefaults::flush()
{
    // Begins with the entries that could not be read, so that a rewrite carries them along
    // unchanged.
    QJsonObject values = m_unreadable;
    for (const auto &[key, value] : m_values)
        values[key] = encode(value);
    QJsonObject root;
    root[u"domain"] = QString::fromLatin1(domain);
    root[u"values"] = values;

    const QFileInfo info(m_path);
    QDir().mkpath(info.absolutePath());
    QFile::setPermissions(info.absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        kLog.error("settings file not writable; change kept in memory");
        return m_lastWriteOk = false;
    }
    // Set on the temporary file before any content is written, so the settings are readable by
    // their owner alone from the start.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    // commit() also reports an error from the write() above, whose result is therefore not
    // checked. On failure the earlier file stays in place.
    m_lastWriteOk = file.commit();
    if (!m_lastWriteOk)
        kLog.error("settings file write failed; change kept in memory");
    return m_lastWriteOk;
}

std::optional<DefaultsValue> JsonFileUserDefaults::storedValue(const QString &key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

void JsonFileUserDefaults::store(const QString &key, const DefaultsValue &value)
{
    // Memory is changed before the write, so storedValue() gives the new value even when flush()
    // fails.
    m_values[key] = value;
    m_unreadable.remove(key);
    flush();
}

void JsonFileUserDefaults::erase(const QString &key)
{
    // Read before the removal below, which would otherwise hide that the file still holds the
    // entry.
    const bool wasUnreadable = m_unreadable.contains(key);
    m_unreadable.remove(key);
    // Erasing a key that is in neither map writes nothing. The erase stands first in the condition
    // because || would skip it for an unreadable key.
    if (m_values.erase(key) || wasUnreadable)
        flush();
}

}  // namespace sorvin
