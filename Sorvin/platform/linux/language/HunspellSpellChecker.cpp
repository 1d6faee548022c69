/*
 * Resolves a language code to an installed dictionary name, loads that dictionary once and checks
 * words against it. Both public checks take m_mutex and go through load(), which caches its
 * result, failures included, in m_loaded. The lock also covers the spelling call, because callers
 * share the Hunspell objects. dictionaryFor() takes no lock: it reads only the folder list, which
 * stays as constructed, and the disk.
 */
#include "platform/linux/language/HunspellSpellChecker.h"

#include <hunspell/hunspell.hxx>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <string>

namespace sorvin {

namespace {

// The region a language is usually written in, for a bare language code.
QString usualRegion(const QString &language)
{
    // A language missing here is still found by the search over any region in dictionaryFor().
    static const std::map<QString, QString> regions = {
        {QStringLiteral("en"), QStringLiteral("US")}, {QStringLiteral("sv"), QStringLiteral("SE")},
        {QStringLiteral("de"), QStringLiteral("DE")}, {QStringLiteral("fr"), QStringLiteral("FR")},
        {QStringLiteral("es"), QStringLiteral("ES")}, {QStringLiteral("pt"), QStringLiteral("PT")},
        {QStringLiteral("nl"), QStringLiteral("NL")}, {QStringLiteral("it"), QStringLiteral("IT")},
        {QStringLiteral("da"), QStringLiteral("DK")}, {QStringLiteral("nb"), QStringLiteral("NO")},
        {QStringLiteral("fi"), QStringLiteral("FI")}, {QStringLiteral("pl"), QStringLiteral("PL")},
    };
    const auto it = regions.find(language);
    return it == regions.end() ? QString() : it->second;
}

// Marks count, so a word ending in a letter plus a combining accent keeps its accent when trimmed.
bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c.isMark(); }

}  // namespace

// Pairs a Hunspell object with the encoding its dictionary uses, since words must be handed over
// in that encoding.
struct HunspellSpellChecker::Dictionary {
    std::unique_ptr<Hunspell> hunspell;
    bool utf8 = true;

    // Nothing when the word cannot be written in the dictionary's encoding.
    std::optional<std::string> encode(const QString &word) const
    {
        if (utf8)
            return word.toStdString();
        // Latin-1 matches the first 256 code points: é (0xE9) passes, while ł (0x142) is turned
        // down here, because toLatin1() would silently replace it with another character.
        for (const QChar c : word) {
            if (c.unicode() > 0xff)
                return std::nullopt;
        }
        return word.toLatin1().toStdString();
    }
};

QStringList HunspellSpellChecker::defaultFolders()
{
    return {QStringLiteral("/usr/share/hunspell"), QStringLiteral("/usr/share/myspell"),
            QStringLiteral("/usr/share/myspell/dicts")};
}

HunspellSpellChecker::HunspellSpellChecker(QStringList folders) : m_folders(std::move(folders)) {}

HunspellSpellChecker::~HunspellSpellChecker() = default;

// Tries names from the most to the least specific: "sv-FI" gives sv_FI, sv, sv_SE, and then any
// other installed region of sv.
QString HunspellSpellChecker::dictionaryFor(const QString &languageCode) const
{
    QString code = languageCode.trimmed();
    code.replace(QLatin1Char('-'), QLatin1Char('_'));
    const QStringList parts = code.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {};
    const QString language = parts.first().toLower();
    // Only letters make a language or region: the code becomes a file name.
    const auto letters = [](const QString &s) {
        return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c.isLetter() && c.unicode() < 0x80; });
    };
    if (!letters(language))
        return {};
    QStringList wanted;
    // Parts that are not two letters long are passed over, so "zh-Hant-TW" gives zh_TW.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (parts[i].size() == 2 && letters(parts[i]))
            wanted << language + QLatin1Char('_') + parts[i].toUpper();
    }
    wanted << language;
    if (const QString region = usualRegion(language); !region.isEmpty())
        wanted << language + QLatin1Char('_') + region;

    // Hunspell needs both files, so an .aff and a .dic in different folders do not count as
    // installed.
    const auto installed = [this](const QString &name) {
        for (const QString &folder : m_folders) {
            const QString base = folder + QLatin1Char('/') + name;
            if (QFileInfo::exists(base + QStringLiteral(".aff")) && QFileInfo::exists(base + QStringLiteral(".dic")))
                return true;
        }
        return false;
    };
    for (const QString &name : wanted) {
        if (installed(name))
            return name;
    }
    // Any region of the language, the same one every time.
    QStringList others;
    for (const QString &folder : m_folders) {
        const QStringList found = QDir(folder).entryList({language + QStringLiteral("_*.dic")}, QDir::Files, QDir::Name);
        for (const QString &file : found) {
            // Drops the four characters of ".dic": sv_FI.dic becomes sv_FI.
            const QString name = file.chopped(4);
            if (installed(name))
                others << name;
        }
    }
    // Sorted across all folders, so the choice depends neither on folder order nor on the order of
    // the directory listing.
    others.sort();
    return others.isEmpty() ? QString() : others.first();
}

// The caller must hold m_mutex. The pointer stays owned by m_loaded and remains valid, as entries
// are not removed while the checker lives. Codes that resolve to the same name, such as "en" and
// "en-US" with en_US installed, share one dictionary.
HunspellSpellChecker::Dictionary *HunspellSpellChecker::load(const QString &languageCode)
{
    const QString name = dictionaryFor(languageCode);
    if (name.isEmpty())
        return nullptr;
    auto it = m_loaded.find(name);
    // The entry may be null: an earlier attempt failed, and the files are not read again.
    if (it != m_loaded.end())
        return it->second.get();
    std::unique_ptr<Dictionary> dictionary;
    for (const QString &folder : m_folders) {
        const QString base = folder + QLatin1Char('/') + name;
        if (!QFileInfo::exists(base + QStringLiteral(".aff")) || !QFileInfo::exists(base + QStringLiteral(".dic")))
            continue;
        const QByteArray aff = QFile::encodeName(base + QStringLiteral(".aff"));
        const QByteArray dic = QFile::encodeName(base + QStringLiteral(".dic"));
        dictionary = std::make_unique<Dictionary>();
        dictionary->hunspell = std::make_unique<Hunspell>(aff.constData(), dic.constData());
        // Upper-cased so the comparisons ignore case; Latin-1 is accepted in both its spellings.
        const QString encoding = QString::fromStdString(dictionary->hunspell->get_dict_encoding()).toUpper();
        dictionary->utf8 = encoding.isEmpty() || encoding == QLatin1String("UTF-8");
        if (!dictionary->utf8 && encoding != QLatin1String("ISO8859-1") && encoding != QLatin1String("ISO-8859-1"))
            dictionary.reset();  // an encoding we cannot write words in
        // The first folder holding both files settles it, even if its encoding was refused; later
        // folders are not tried.
        break;
    }
    // Taken before the move, which leaves the local pointer null.
    Dictionary *out = dictionary.get();
    m_loaded.emplace(name, std::move(dictionary));
    return out;
}

// Really loads the dictionary, so the first call for a language may read files, and true means
// isKnownWord() can use it.
bool HunspellSpellChecker::hasLanguage(const QString &languageCode)
{
    std::lock_guard lock(m_mutex);
    return load(languageCode) != nullptr;
}

bool HunspellSpellChecker::isKnownWord(const QString &word, const QString &languageCode)
{
    // Trims only the ends: "(don't)" is checked as "don't", its inner apostrophe kept.
    qsizetype from = 0, to = word.size();
    while (from < to && !isWordCharacter(word.at(from)))
        ++from;
    while (to > from && !isWordCharacter(word.at(to - 1)))
        --to;
    std::lock_guard lock(m_mutex);
    Dictionary *dictionary = load(languageCode);
    // Comes before the empty check, so even pure punctuation is unknown in a language without a
    // dictionary.
    if (!dictionary)
        return false;
    if (from == to)
        return true;
    const std::optional<std::string> encoded = dictionary->encode(word.mid(from, to - from));
    // A word the dictionary's encoding cannot express counts as unknown.
    return encoded && dictionary->hunspell->spell(*encoded);
}

}  // namespace sorvin
