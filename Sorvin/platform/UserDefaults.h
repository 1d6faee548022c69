#pragma once

// Typed user defaults of the domain "se.quentor.sorvin".
//
// Values are stored with their type; the typed reads convert the way the settings' read rules
// expect (a number reads as a string, "true"/"YES"/"1" reads as a Boolean, …). Registered
// defaults live only in memory: they are read through but never written.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <variant>

namespace sorvin {

using DefaultsValue = std::variant<bool, std::int64_t, double, QString, QStringList, QByteArray>;

class UserDefaults {
public:
    static constexpr const char *domain = "se.quentor.sorvin";

    virtual ~UserDefaults() = default;

    // The persistent values (no registered defaults).
    virtual std::optional<DefaultsValue> storedValue(const QString &key) const = 0;
    virtual void store(const QString &key, const DefaultsValue &value) = 0;  // written at once
    virtual void erase(const QString &key) = 0;

    void registerDefaults(const std::map<QString, DefaultsValue> &values);

    // Stored value, else registered default.
    std::optional<DefaultsValue> object(const QString &key) const;

    std::optional<QString> string(const QString &key) const;
    std::optional<QStringList> stringArray(const QString &key) const;  // only an array of strings
    std::optional<QByteArray> data(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    std::optional<double> number(const QString &key) const;
    std::optional<std::int64_t> integer(const QString &key) const;

    // Conveniences with the usual "absent reads as false / zero" meaning.
    bool boolValue(const QString &key) const { return boolean(key).value_or(false); }
    double doubleValue(const QString &key) const { return number(key).value_or(0.0); }

    void set(const QString &key, bool v) { store(key, DefaultsValue(v)); }
    void set(const QString &key, int v) { store(key, DefaultsValue(std::int64_t(v))); }
    void set(const QString &key, std::int64_t v) { store(key, DefaultsValue(v)); }
    void set(const QString &key, double v) { store(key, DefaultsValue(v)); }
    void set(const QString &key, const QString &v) { store(key, DefaultsValue(v)); }
    void set(const QString &key, const char *v) { store(key, DefaultsValue(QString::fromUtf8(v))); }
    void set(const QString &key, const QStringList &v) { store(key, DefaultsValue(v)); }
    void set(const QString &key, const QByteArray &v) { store(key, DefaultsValue(v)); }
    void remove(const QString &key) { erase(key); }

private:
    std::map<QString, DefaultsValue> m_registered;
};

// Defaults held in memory only (tests, and the fallback when no file can be used).
class MemoryUserDefaults : public UserDefaults {
public:
    std::optional<DefaultsValue> storedValue(const QString &key) const override;
    void store(const QString &key, const DefaultsValue &value) override;
    void erase(const QString &key) override;

    const std::map<QString, DefaultsValue> &values() const { return m_values; }
    int writeCount() const { return m_writes; }

private:
    std::map<QString, DefaultsValue> m_values;
    int m_writes = 0;
};

}  // namespace sorvin
