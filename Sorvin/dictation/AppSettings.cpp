/*
 * Loads the app's settings from user defaults when the object is built, then writes later changes
 * back through one rule per stored setting. The constructor fixes the order: fallbacks are
 * registered, an old engine choice is turned into a language list, the stored values are read, and
 * only then are the write rules installed. Enums travel as their raw strings and the per-app
 * overrides as JSON objects, with the same conversions used in both directions. The methods that
 * edit the language list take a copy, change it and assign it back whole, so their result passes
 * through the list's write rule too.
 */
#include "dictation/AppSettings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace sorvin {
namespace {

// These strings are the names under which values lie in user defaults, so changing one leaves the
// value saved under the old name unread.
const QString kActiveLocale = QStringLiteral("activeLocaleIdentifier");
const QString kCleanupLevel = QStringLiteral("cleanupLevel");
const QString kCleanupEnabled = QStringLiteral("cleanupEnabled");
const QString kBudget = QStringLiteral("cleanupBudgetSeconds");
const QString kHistory = QStringLiteral("historyEnabled");
const QString kAutoLearn = QStringLiteral("autoLearnEnabled");
const QString kPauses = QStringLiteral("structureFromPauses");
const QString kDomain = QStringLiteral("vocabularyDomain");
const QString kMining = QStringLiteral("termMiningEnabled");
const QString kSounds = QStringLiteral("soundsEnabled");
const QString kMute = QStringLiteral("muteOutputWhileDictating");
const QString kUpdates = QStringLiteral("updateChecksEnabled");
const QString kOnboarding = QStringLiteral("hasCompletedOnboarding");
const QString kLanguages = QStringLiteral("dictationLanguages");
const QString kBackend = QStringLiteral("cleanupBackend");
const QString kKey = QStringLiteral("dictationKey");
const QString kInput = QStringLiteral("preferredInputUID");
const QString kTones = QStringLiteral("toneOverridesByBundleId");
const QString kLevels = QStringLiteral("cleanupLevelOverridesByBundleId");
const QString kOutputs = QStringLiteral("outputLanguageOverridesByBundleId");
const QString kLegacyBackend = QStringLiteral("transcriptionBackend");

// Keeps the first occurrence of each language and the order of the rest: [sv, en, sv] becomes [sv,
// en]. The write rule for the languages relies on a list without repeats coming back equal to its
// input.
std::vector<DictationLanguage> withoutDuplicates(const std::vector<DictationLanguage> &list)
{
    std::vector<DictationLanguage> out;
    for (auto l : list) {
        if (std::find(out.begin(), out.end(), l) == out.end())
            out.push_back(l);
    }
    return out;
}

QStringList rawLanguages(const std::vector<DictationLanguage> &list)
{
    QStringList out;
    for (auto l : list)
        out << rawValue(l);
    return out;
}

// A JSON object of app id → raw value; one bad member empties the whole map.
template <class E>
std::map<QString, E> decodeMap(const std::optional<QByteArray> &data)
{
    // Absent data, JSON that does not parse and JSON that is not an object all give an empty map
    // too, so the caller cannot tell them from a stored map without entries.
    if (!data)
        return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    std::map<QString, E> out;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return {};
        auto value = fromRawValue<E>(it.value().toString());
        if (!value)
            return {};
        out[it.key()] = *value;
    }
    return out;
}

// Writes the complete map each time, with the raw strings that decodeMap turns back into enum
// values.
template <class E>
QByteArray encodeMap(const std::map<QString, E> &map)
{
    QJsonObject object;
    for (const auto &[key, value] : map)
        object[key] = rawValue(value);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

QString engineRecordName(TranscriptionBackend backend)
{
    return backend == TranscriptionBackend::systemEngine ? QStringLiteral("pocketsphinx") : rawValue(backend);
}

// "pocketsphinx" is no raw value of the enum, so it is matched first. The older "apple" reaches
// the same engine through the raw values, and an unknown name gives no engine.
std::optional<TranscriptionBackend> engineOfRecord(const QString &name)
{
    if (name == QLatin1String("pocketsphinx"))
        return TranscriptionBackend::systemEngine;
    return fromRawValue<TranscriptionBackend>(name);
}

AppSettings::AppSettings(UserDefaults &defaults, SystemLocale system) : m_defaults(defaults), m_system(std::move(system))
{
    registerDefaults();
    migrateLegacyLanguages();
    readAll();
    installWriteRules();
}

// The keys for the clean-up level, the languages, the input device and the override maps have no
// fallback here. The code that reads them takes a missing value as a signal, for example to
// consult the on/off flag or to derive the languages.
void AppSettings::registerDefaults()
{
    m_defaults.registerDefaults({
        {kActiveLocale, DefaultsValue(m_system.localeIdentifier)},
        {kCleanupEnabled, DefaultsValue(true)},
        {kBudget, DefaultsValue(6.0)},
        {kHistory, DefaultsValue(true)},
        {kAutoLearn, DefaultsValue(true)},
        {kSounds, DefaultsValue(true)},
        {kMute, DefaultsValue(true)},
        {kUpdates, DefaultsValue(false)},
        {kOnboarding, DefaultsValue(false)},
        {kBackend, DefaultsValue(rawValue(kDefaultCleanupBackend))},
        {kKey, DefaultsValue(rawValue(kDefaultDictationKey))},
        {kPauses, DefaultsValue(true)},
        {kDomain, DefaultsValue(QStringLiteral("general"))},
        {kMining, DefaultsValue(false)},
    });
}

// Follows the order of the system's list and skips other languages: ids with the codes sv, de, en,
// sv give [swedish, english]. The result is never empty.
std::vector<DictationLanguage> AppSettings::derivedLanguages(const QStringList &preferred)
{
    std::vector<DictationLanguage> out;
    for (const QString &id : preferred) {
        const QString code = SystemLocale::languageCode(id);
        if (code == u"sv")
            out.push_back(DictationLanguage::swedish);
        else if (code == u"en")
            out.push_back(DictationLanguage::english);
    }
    out = withoutDuplicates(out);
    if (out.empty())
        out.push_back(DictationLanguage::english);
    return out;
}

// Acts only while no language list is stored, so the list written here also stops the migration on
// later starts. An unrecognised old value writes nothing and leaves readAll to derive the
// languages.
void AppSettings::migrateLegacyLanguages()
{
    if (m_defaults.stringArray(kLanguages))
        return;
    const auto legacy = m_defaults.string(kLegacyBackend);
    if (!legacy)
        return;
    if (*legacy == u"apple") {
        m_defaults.set(kLanguages, QStringList{QStringLiteral("en")});
        return;
    }
    // These two engines end up with both languages, the system's preferred order first. A
    // Swedish-only system gives [swedish, english]; one with neither language gives [english,
    // swedish], because derivedLanguages already falls back to English.
    if (*legacy == u"parakeet" || *legacy == u"kbWhisper") {
        auto list = derivedLanguages(m_system.preferredLanguages);
        for (auto l : {DictationLanguage::english, DictationLanguage::swedish}) {
            if (std::find(list.begin(), list.end(), l) == list.end())
                list.push_back(l);
        }
        m_defaults.set(kLanguages, rawLanguages(list));
    }
}

void AppSettings::readAll()
{
    // Plain initialisation: nothing is announced or written while reading.
    auto init = [](auto &published, auto value) { published.setInitial(std::move(value)); };

    init(activeLocaleIdentifier, m_defaults.string(kActiveLocale).value_or(QStringLiteral("en-US")));

    // A missing or unknown level falls back to the on/off flag: true means low, false means none.
    const auto level = fromRawValue<CleanupLevel>(m_defaults.string(kCleanupLevel).value_or(QString()));
    init(cleanupLevel, level ? *level : (m_defaults.boolValue(kCleanupEnabled) ? CleanupLevel::low : CleanupLevel::none));

    // NaN is handled apart because std::clamp would return it unchanged. Otherwise a stored 1
    // becomes 3, 45 becomes 10, and a missing value becomes 6.
    double budget = m_defaults.number(kBudget).value_or(6.0);
    budget = std::isnan(budget) ? 3.0 : std::clamp(budget, 3.0, 10.0);
    init(cleanupBudget, budget);

    init(historyEnabled, m_defaults.boolValue(kHistory));
    init(autoLearnEnabled, m_defaults.boolValue(kAutoLearn));
    init(structureFromPauses, m_defaults.boolValue(kPauses));
    init(termMiningEnabled, m_defaults.boolValue(kMining));
    init(soundsEnabled, m_defaults.boolValue(kSounds));
    init(muteOutputWhileDictating, m_defaults.boolValue(kMute));
    init(updateChecksEnabled, m_defaults.boolValue(kUpdates));
    init(hasCompletedOnboarding, m_defaults.boolValue(kOnboarding));

    init(vocabularyDomain,
         fromRawValue<VocabularyDomain>(m_defaults.string(kDomain).value_or(QString())).value_or(VocabularyDomain::general));

    if (auto stored = m_defaults.stringArray(kLanguages)) {
        std::vector<DictationLanguage> list;
        // Unlike in the override maps, an unknown entry is dropped alone and the others stay. If
        // none is known the list is empty; the derived languages are used only when no list is
        // stored.
        for (const QString &raw : *stored) {
            if (auto l = fromRawValue<DictationLanguage>(raw))
                list.push_back(*l);
        }
        init(dictationLanguages, list);
    } else {
        init(dictationLanguages, derivedLanguages(m_system.preferredLanguages));
    }

    // "gemma" is a second stored name for the local model, whose raw value is "mlx". Without this
    // test it would fall to the default backend, which gives the same result only as long as that
    // default is the local model.
    const QString backend = m_defaults.string(kBackend).value_or(QString());
    if (backend == u"gemma")
        init(cleanupBackend, CleanupBackend::localModel);
    else
        init(cleanupBackend, fromRawValue<CleanupBackend>(backend).value_or(kDefaultCleanupBackend));

    init(dictationKey, fromRawValue<DictationKey>(m_defaults.string(kKey).value_or(QString())).value_or(kDefaultDictationKey));

    init(preferredInputUID, m_defaults.string(kInput));

    init(toneOverrides, decodeMap<ToneCategory>(m_defaults.data(kTones)));
    init(cleanupLevelOverrides, decodeMap<CleanupLevel>(m_defaults.data(kLevels)));
    init(outputLanguageOverrides, decodeMap<OutputLanguage>(m_defaults.data(kOutputs)));
}

void AppSettings::installWriteRules()
{
    // The lambdas refer to the UserDefaults object itself, not to this local name, so they stay
    // valid after the function returns. That object must outlive the settings.
    auto &d = m_defaults;
    activeLocaleIdentifier.setWriteRule([&d](const QString &v) { d.set(kActiveLocale, v); });
    cleanupLevel.setWriteRule([&d](CleanupLevel v) { d.set(kCleanupLevel, rawValue(v)); });
    cleanupBudget.setWriteRule([&d](double v) { d.set(kBudget, v); });
    historyEnabled.setWriteRule([&d](bool v) { d.set(kHistory, v); });
    autoLearnEnabled.setWriteRule([&d](bool v) { d.set(kAutoLearn, v); });
    structureFromPauses.setWriteRule([&d](bool v) { d.set(kPauses, v); });
    vocabularyDomain.setWriteRule([&d](VocabularyDomain v) { d.set(kDomain, rawValue(v)); });
    termMiningEnabled.setWriteRule([&d](bool v) { d.set(kMining, v); });
    soundsEnabled.setWriteRule([&d](bool v) { d.set(kSounds, v); });
    muteOutputWhileDictating.setWriteRule([&d](bool v) { d.set(kMute, v); });
    updateChecksEnabled.setWriteRule([&d](bool v) { d.set(kUpdates, v); });
    hasCompletedOnboarding.setWriteRule([&d](bool v) { d.set(kOnboarding, v); });
    // A list with repeats is not stored: the cleaned list is assigned instead, which runs this
    // rule again. [en, sv, en] leads to [en, sv], which equals its own cleaned form and is
    // written, so the nesting ends after one step.
    dictationLanguages.setWriteRule([this, &d](const std::vector<DictationLanguage> &list) {
        auto unique = withoutDuplicates(list);
        if (unique != list) {
            dictationLanguages.set(unique);  // subscribers see the cleaned list as a second change
            return;
        }
        d.set(kLanguages, rawLanguages(list));
    });
    cleanupBackend.setWriteRule([&d](CleanupBackend v) { d.set(kBackend, rawValue(v)); });
    dictationKey.setWriteRule([&d](DictationKey v) { d.set(kKey, rawValue(v)); });
    // No device is stored as an absent key, which readAll reads back as no value.
    preferredInputUID.setWriteRule([&d](const std::optional<QString> &v) {
        if (v)
            d.set(kInput, *v);
        else
            d.remove(kInput);
    });
    toneOverrides.setWriteRule([&d](const ToneOverrides &m) { d.set(kTones, encodeMap(m)); });
    cleanupLevelOverrides.setWriteRule([&d](const CleanupLevelOverrides &m) { d.set(kLevels, encodeMap(m)); });
    outputLanguageOverrides.setWriteRule([&d](const OutputLanguageOverrides &m) { d.set(kOutputs, encodeMap(m)); });
}

// A language switched on goes to the end, so switching one off and on again moves it last.
// Switching off the only language leaves an empty list.
void AppSettings::toggleLanguage(DictationLanguage language)
{
    auto list = dictationLanguages.get();
    auto it = std::find(list.begin(), list.end(), language);
    if (it != list.end())
        list.erase(it);
    else
        list.push_back(language);
    dictationLanguages.set(list);
}

// The language takes the index the target had before the move. With [A, B, C], moving A onto C
// gives [B, C, A], and moving C onto A gives [C, A, B]: it lands after the target when moving back
// in the list and before it when moving forward. Nothing changes if either is not in the list.
void AppSettings::moveLanguage(DictationLanguage language, DictationLanguage target)
{
    if (language == target)
        return;
    auto list = dictationLanguages.get();
    auto from = std::find(list.begin(), list.end(), language);
    auto to = std::find(list.begin(), list.end(), target);
    if (from == list.end() || to == list.end())
        return;
    // Taken before the erase, which invalidates iterators from the erased element on. The index is
    // at most the old size minus one, which is the size after the erase, so the insert position is
    // in range.
    const auto targetIndex = to - list.begin();
    list.erase(from);
    list.insert(list.begin() + std::min<std::ptrdiff_t>(targetIndex, static_cast<std::ptrdiff_t>(list.size())), language);
    dictationLanguages.set(list);
}

// With the general level at none, a single app override with another level is enough to give true.
bool AppSettings::isAnyCleanupActive() const
{
    if (cleanupLevel.get() != CleanupLevel::none)
        return true;
    return std::any_of(cleanupLevelOverrides.get().begin(), cleanupLevelOverrides.get().end(),
                       [](const auto &entry) { return entry.second != CleanupLevel::none; });
}

}  // namespace sorvin
