#pragma once

#include "platform/UserDefaults.h"

#include <QJsonObject>

namespace sorvin {

// User defaults kept as typed JSON in one file, rewritten atomically (temporary file + rename)
// on every change. A damaged file is set aside and the defaults apply; a failed write keeps
// the values in memory and is retried by the next write. An entry that cannot be read (a wrong
// type, a newer Sorvin's encoding, a hand edit) reads as absent but stays in the file as it
// stands until that key is written or erased, so no rewrite mangles it.
class JsonFileUserDefaults final : public UserDefaults {
public:
    explicit JsonFileUserDefaults(QString path);

    // $XDG_CONFIG_HOME/sorvin/se.quentor.sorvin.json
    static QString standardPath();

    std::optional<DefaultsValue> storedValue(const QString &key) const override;
    void store(const QString &key, const DefaultsValue &value) override;
    void erase(const QString &key) override;

    const QString &path() const { return m_path; }
    bool lastWriteSucceeded() const { return m_lastWriteOk; }

private:
    void load();
    bool flush();

    QString m_path;
    std::map<QString, DefaultsValue> m_values;
    QJsonObject m_unreadable;  // entries kept verbatim
    bool m_lastWriteOk = true;
};

}  // namespace sorvin
