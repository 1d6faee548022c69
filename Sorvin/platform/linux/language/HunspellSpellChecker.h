#pragma once

#include "platform/SpellChecker.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>

class Hunspell;

namespace sorvin {

// Hunspell with the system's dictionaries (Debian: hunspell-en-us, hunspell-sv in
// /usr/share/hunspell). A code names a dictionary by language ("en", "sv") or by language and
// region ("en-US", "sv_FI"); a bare language takes its usual region first (en_US, sv_SE), then any
// region. Dictionaries load on first use and stay loaded. Thread-safe.
class HunspellSpellChecker final : public SpellChecker {
public:
    static QStringList defaultFolders();

    explicit HunspellSpellChecker(QStringList folders = defaultFolders());
    ~HunspellSpellChecker() override;
    HunspellSpellChecker(const HunspellSpellChecker &) = delete;
    HunspellSpellChecker &operator=(const HunspellSpellChecker &) = delete;

    bool hasLanguage(const QString &languageCode) override;
    // Punctuation around the word is not part of it; a word of punctuation only is known.
    bool isKnownWord(const QString &word, const QString &languageCode) override;

    // The dictionary name ("en_US") a code resolves to; empty when none is installed.
    QString dictionaryFor(const QString &languageCode) const;

private:
    struct Dictionary;
    Dictionary *load(const QString &languageCode);

    QStringList m_folders;
    std::mutex m_mutex;
    std::map<QString, std::unique_ptr<Dictionary>> m_loaded;  // by dictionary name; null: failed
};

}  // namespace sorvin
