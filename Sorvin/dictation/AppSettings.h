#pragma once

#include "dictation/DictationKey.h"
#include "dictation/DictationLanguage.h"
#include "dictation/ToneCategory.h"
#include "dictation/VocabularyDomain.h"
#include "platform/Published.h"
#include "platform/RawEnum.h"
#include "platform/SystemLocale.h"
#include "platform/UserDefaults.h"

#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace sorvin {

enum class CleanupLevel { none, low, medium };
enum class CleanupBackend { systemModel, localModel };
enum class OutputLanguage { asSpoken, english };
enum class TranscriptionBackend { systemEngine, parakeet, kbWhisper };

template <>
struct RawEnumCases<CleanupLevel> {
    static constexpr std::array cases{
        std::pair{CleanupLevel::none, "none"}, std::pair{CleanupLevel::low, "low"}, std::pair{CleanupLevel::medium, "medium"}};
};
template <>
struct RawEnumCases<CleanupBackend> {
    static constexpr std::array cases{std::pair{CleanupBackend::systemModel, "apple"},
                                      std::pair{CleanupBackend::localModel, "mlx"}};
};
template <>
struct RawEnumCases<OutputLanguage> {
    static constexpr std::array cases{
        std::pair{OutputLanguage::asSpoken, "asSpoken"}, std::pair{OutputLanguage::english, "english"}};
};
template <>
struct RawEnumCases<TranscriptionBackend> {
    static constexpr std::array cases{std::pair{TranscriptionBackend::systemEngine, "apple"},
                                      std::pair{TranscriptionBackend::parakeet, "parakeet"},
                                      std::pair{TranscriptionBackend::kbWhisper, "kbWhisper"}};
};

// The engine as a dictation's record names it: the system engine here is pocketsphinx, so its
// records say "pocketsphinx" where the setting keeps its stored value "apple".
QString engineRecordName(TranscriptionBackend backend);
// The engine a record names; records written before name the system engine "apple".
std::optional<TranscriptionBackend> engineOfRecord(const QString &name);

using ToneOverrides = std::map<QString, ToneCategory>;
using CleanupLevelOverrides = std::map<QString, CleanupLevel>;
using OutputLanguageOverrides = std::map<QString, OutputLanguage>;

// The one settings object. Every assignment is written to user defaults at once; values are
// read back at start with the fallbacks and clamps below. Main thread only.
class AppSettings : public ObservableObject {
public:
    // X11 never delivers fn, so the key defaults to right Ctrl; there is no system language
    // model, so clean-up defaults to the local model.
    static constexpr DictationKey kDefaultDictationKey = DictationKey::rightControl;
    static constexpr CleanupBackend kDefaultCleanupBackend = CleanupBackend::localModel;

    explicit AppSettings(UserDefaults &defaults, SystemLocale system = SystemLocale::fromEnvironment());
    AppSettings(const AppSettings &) = delete;
    AppSettings &operator=(const AppSettings &) = delete;

    UserDefaults &defaults() const { return m_defaults; }

    Published<QString> activeLocaleIdentifier{QString(), this};
    Published<CleanupLevel> cleanupLevel{CleanupLevel::low, this};
    Published<double> cleanupBudget{6.0, this};
    Published<bool> historyEnabled{true, this};
    Published<bool> autoLearnEnabled{true, this};
    Published<bool> structureFromPauses{true, this};
    Published<VocabularyDomain> vocabularyDomain{VocabularyDomain::general, this};
    Published<bool> termMiningEnabled{false, this};
    Published<bool> soundsEnabled{true, this};
    Published<bool> muteOutputWhileDictating{true, this};
    Published<bool> updateChecksEnabled{false, this};
    Published<bool> hasCompletedOnboarding{false, this};
    Published<std::vector<DictationLanguage>> dictationLanguages{{}, this};
    Published<CleanupBackend> cleanupBackend{kDefaultCleanupBackend, this};
    Published<DictationKey> dictationKey{kDefaultDictationKey, this};
    Published<std::optional<QString>> preferredInputUID{std::nullopt, this};
    Published<bool> shortcutCaptureActive{false, this};
    Published<ToneOverrides> toneOverrides{{}, this};
    Published<CleanupLevelOverrides> cleanupLevelOverrides{{}, this};
    Published<OutputLanguageOverrides> outputLanguageOverrides{{}, this};

    void toggleLanguage(DictationLanguage language);
    void moveLanguage(DictationLanguage language, DictationLanguage target);
    bool isAnyCleanupActive() const;

    // The languages derived from the system's preferred languages ([english] when none fits).
    static std::vector<DictationLanguage> derivedLanguages(const QStringList &preferred);

private:
    void registerDefaults();
    void migrateLegacyLanguages();
    void readAll();
    void installWriteRules();

    UserDefaults &m_defaults;
    SystemLocale m_system;
};

}  // namespace sorvin
