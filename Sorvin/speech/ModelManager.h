#pragma once

#include "dictation/AppSettings.h"
#include "platform/Published.h"
#include "platform/SystemSpeechRecognizer.h"
#include "platform/Task.h"
#include "speech/SpeechAsset.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace sorvin {

// The one place that knows which locales the system speech recogniser supports and has models
// for, that asks for a locale's model, and that keeps the settings' active locale on an
// installed one. Main thread only. On Linux the models are packages: a request for a missing one
// fails with a message that names the package to install.
class ModelManager : public ObservableObject {
public:
    using Downloads = std::map<QString, std::shared_ptr<SpeechModelInstallation>>;  // by BCP-47 id

    struct Environment {
        QString displayLocale;           // the user interface's locale for names ("en-US")
        QStringList preferredLanguages;  // most preferred first
        static Environment fromSystem();
    };

    // Without a recogniser of its own it asks SystemSpeechRecognizer::current() at each call,
    // so main() may install the backend after creating the manager.
    explicit ModelManager(AppSettings &settings, SystemSpeechRecognizer *recognizer = nullptr,
                          Environment environment = Environment::fromSystem());
    ModelManager(AppSettings &settings, SystemSpeechRecognizer &recognizer, Environment environment = Environment::fromSystem())
        : ModelManager(settings, &recognizer, std::move(environment)) {}

    Published<std::vector<SpeechLocale>> supportedLocales{{}, this};  // by display name
    Published<std::vector<SpeechLocale>> installedLocales{{}, this};  // by display name
    Published<Downloads> downloads{{}, this};
    Published<std::optional<QString>> lastError{std::nullopt, this};

    // Reloads both lists, then repairs the active locale.
    Task<void> refresh();
    // Installs the model of `locale`; failures go to lastError. Ends with a refresh once the
    // recogniser was asked.
    Task<void> download(SpeechLocale locale);

    // One installed locale per language, by language display name (the menu's language list).
    std::vector<SpeechLocale> installedLanguageLocales() const;
    void ensureActiveLocaleInstalled();
    SpeechLocale preferredInstalledLocale(const SpeechLocale &active) const;

    // The first candidate of the target's language, preferring its region, then the likely
    // region of its language alone; none when no candidate shares the language.
    static std::optional<SpeechLocale> bestMatch(const SpeechLocale &target, const std::vector<SpeechLocale> &candidates);
    // "en" → "US": the likely region of a language (CLDR likely subtags).
    static std::optional<QString> likelyRegion(const QString &languageCode);

    // How to install the locale's model where the package manager provides it (a clause to
    // follow a dash); nullopt where a download does.
    std::optional<QString> modelInstallHint(const SpeechLocale &locale) const
    {
        return recognizer().modelInstallHint(locale.bcp47());
    }

    QString displayName(const SpeechLocale &locale) const;
    QString languageDisplayName(const SpeechLocale &locale) const;

private:
    std::vector<SpeechLocale> sortedByDisplayName(const std::vector<QString> &identifiers) const;

    AppSettings &m_settings;
    SystemSpeechRecognizer &recognizer() const { return m_recognizer ? *m_recognizer : SystemSpeechRecognizer::current(); }

    SystemSpeechRecognizer *m_recognizer;
    Environment m_environment;
};

}  // namespace sorvin
