#pragma once

#include "dictation/AppSettings.h"
#include "dictation/DictationLanguage.h"
#include "speech/SpeechAsset.h"

#include <QString>

#include <optional>
#include <vector>

namespace sorvin {

// Which engine family transcribes a dictation, how speech is routed, whether dictation can run
// and what is still missing. A plain value from a pure rule; SpeechPlanStore keeps it current.
struct SpeechPlan {
    class Route {
    public:
        enum class Kind { allToSystemEngine, swedishToKBWhisper, everythingElseToParakeet, allToParakeet, allToSwedish };

        static Route allToSystemEngine(QString languageCode)
        {
            return Route(Kind::allToSystemEngine, std::move(languageCode));
        }
        static Route swedishToKBWhisper() { return Route(Kind::swedishToKBWhisper, {}); }
        static Route everythingElseToParakeet() { return Route(Kind::everythingElseToParakeet, {}); }
        static Route allToParakeet() { return Route(Kind::allToParakeet, {}); }
        static Route allToSwedish() { return Route(Kind::allToSwedish, {}); }

        Kind kind() const { return m_kind; }
        // The display code of `allToSystemEngine` ("EN").
        const QString &languageCode() const { return m_languageCode; }

        bool operator==(const Route &other) const
        {
            return m_kind == other.m_kind &&
                   (m_kind != Kind::allToSystemEngine || m_languageCode == other.m_languageCode);
        }

    private:
        Route(Kind kind, QString code) : m_kind(kind), m_languageCode(std::move(code)) {}
        Kind m_kind;
        QString m_languageCode;
    };

    class Problem {
    public:
        enum class Kind { needsDownload, noLanguages, swedishModelCannotHearEnglish };

        static Problem needsDownload(std::vector<SpeechAsset> assets) { return Problem(Kind::needsDownload, std::move(assets)); }
        static Problem noLanguages() { return Problem(Kind::noLanguages, {}); }
        static Problem swedishModelCannotHearEnglish() { return Problem(Kind::swedishModelCannotHearEnglish, {}); }

        Kind kind() const { return m_kind; }
        const std::vector<SpeechAsset> &assets() const { return m_assets; }
        QString message() const;

        bool operator==(const Problem &other) const
        {
            return m_kind == other.m_kind && (m_kind != Kind::needsDownload || m_assets == other.m_assets);
        }

    private:
        Problem(Kind kind, std::vector<SpeechAsset> assets) : m_kind(kind), m_assets(std::move(assets)) {}
        Kind m_kind;
        std::vector<SpeechAsset> m_assets;
    };

    // Dictation runs, with reduced quality: Swedish on Parakeet because KB-Whisper is missing, or
    // English on the system engine (several times the errors of Parakeet, no punctuation)
    // because Parakeet is missing.
    enum class Degradation { swedishOnParakeet, englishOnSystemEngine };

    std::optional<TranscriptionBackend> backend;
    std::optional<SpeechLocale> systemEngineLocale;
    std::vector<Route> routes;
    std::optional<Problem> problem;
    std::optional<Degradation> degradation;
    std::vector<SpeechAsset> missing;
    QString pillLanguageCode = QStringLiteral("—");
    std::optional<DictationLanguage> primaryLanguage;

    bool operator==(const SpeechPlan &) const = default;

    static SpeechPlan makeSwedishPlan(bool englishAlsoChosen, bool parakeetDownloaded, bool kbWhisperDownloaded);
    // English alone goes to Parakeet once it is downloaded; the system engine hears English too,
    // with several times the errors, so it is the engine only until then.
    static SpeechPlan makeEnglishPlan(bool parakeetDownloaded, const std::vector<SpeechLocale> &installedLocales,
                                      const SpeechLocale &activeLocale);

    // The plan rule: chosen languages in order, the two model flags, the installed system speech
    // locales in their published order, and the active locale.
    static SpeechPlan make(const std::vector<DictationLanguage> &languages, bool parakeetDownloaded,
                           bool kbWhisperDownloaded, const std::vector<SpeechLocale> &installedLocales,
                           const SpeechLocale &activeLocale);
};

}  // namespace sorvin
