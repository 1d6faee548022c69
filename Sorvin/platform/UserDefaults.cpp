#include "platform/UserDefaults.h"

#include <cmath>

namespace sorvin {

void UserDefaults::registerDefaults(const std::map<QString, DefaultsValue> &values)
{
    for (const auto &[key, value] : values)
        m_registered[key] = value;
}

std::optional<DefaultsValue> UserDefaults::object(const QString &key) const
{
    if (auto v = storedValue(key))
        return v;
    auto it = m_registered.find(key);
    if (it == m_registered.end())
        return std::nullopt;
    return it->second;
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    auto v = object(key);
    if (!v)
        return std::nullopt;
    if (auto *s = std::get_if<QString>(&*v))
        return *s;
    if (auto *i = std::get_if<std::int64_t>(&*v))
        return QString::number(*i);
    if (auto *d = std::get_if<double>(&*v))
        return QString::number(*d, 'g', 17);
    return std::nullopt;
}

std::optional<QStringList> UserDefaults::stringArray(const QString &key) const
{
    auto v = object(key);
    if (!v)
        return std::nullopt;
    if (auto *list = std::get_if<QStringList>(&*v))
        return *list;
    return std::nullopt;
}

std::optional<QByteArray> UserDefaults::data(const QString &key) const
{
    auto v = object(key);
    if (!v)
        return std::nullopt;
    if (auto *d = std::get_if<QByteArray>(&*v))
        return *d;
    if (auto *s = std::get_if<QString>(&*v))
        return s->toUtf8();
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolean(const QString &key) const
{
    auto v = object(key);
    if (!v)
        return std::nullopt;
    if (auto *b = std::get_if<bool>(&*v))
        return *b;
    if (auto *i = std::get_if<std::int64_t>(&*v))
        return *i != 0;
    if (auto *d = std::get_if<double>(&*v))
        return *d != 0.0 && !std::isnan(*d);
    if (auto *s = std::get_if<QString>(&*v)) {
        const QString t = s->trimmed().toLower();
        if (t == u"true" || t == u"yes")
            return true;
        bool ok = false;
        const int n = t.toInt(&ok);
        return ok && n != 0;
    }
    return false;
}

std::optional<double> UserDefaults::number(const QString &key) const
{
    auto v = object(key);
    if (!v)
        return std::nullopt;
    if (auto *d = std::get_if<double>(&*v))
        return *d;
    if (auto *i = std::get_if<std::int64_t>(&*v))
        return static_cast<double>(*i);
    if (auto *b = std::get_if<bool>(&*v))
        return *b ? 1.0 : 0.0;
    if (auto *s = std::get_if<QString>(&*v)) {
        bool ok = false;
        const double d = s->trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    return 0.0;
}

std::optional<std::int64_t> UserDefaults::integer(const QString &key) const
{
    auto d = number(key);
    if (!d)
        return std::nullopt;
    if (!std::isfinite(*d))
        return 0;
    return static_cast<std::int64_t>(*d);
}

std::optional<DefaultsValue> MemoryUserDefaults::storedValue(const QString &key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

void MemoryUserDefaults::store(const QString &key, const DefaultsValue &value)
{
    m_values[key] = value;
    ++m_writes;
}

void MemoryUserDefaults::erase(const QString &key)
{
    m_values.erase(key);
    ++m_writes;
}

}  // namespace sorvin
