#pragma once

#include "platform/SystemSpeechRecognizer.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace sorvin {

// The system speech recogniser on Linux: pocketsphinx with the models the distribution installs
// (Debian: pocketsphinx-en-us under /usr/share/pocketsphinx/model). A locale is installed when
// its model folder holds an acoustic model, a language model and a dictionary. Sorvin cannot
// install a model itself: asking for a missing one names the package to install.
class PocketSphinxRecognizer final : public SystemSpeechRecognizer {
public:
    struct Model {
        QString locale;     // BCP-47, "en-US"
        QString acoustic;   // folder
        QString language;   // n-gram model file
        QString dictionary; // pronunciation dictionary
    };

    // Model folders to look in; SORVIN_POCKETSPHINX_MODELS (colon-separated) replaces the
    // system's folder when set.
    explicit PocketSphinxRecognizer(QStringList modelRoots = defaultModelRoots());

    std::vector<QString> supportedLocales() override;
    std::vector<QString> installedLocales() override;
    Task<Result<std::shared_ptr<SpeechModelInstallation>>> installationRequest(const QString &locale) override;
    std::shared_ptr<SpeechRecognitionSession> makeSession(const QString &locale) override;
    // "install the package pocketsphinx-en-us (sudo apt install pocketsphinx-en-us)": the package
    // of the locale, else of another locale of its language, whose model serves it as well.
    std::optional<QString> modelInstallHint(const QString &locale) override;

    std::vector<Model> models() const;
    std::optional<Model> model(const QString &locale) const;
    // The distribution package that holds a locale's model, if there is one.
    static std::optional<QString> packageFor(const QString &locale);
    static QStringList defaultModelRoots();

    // Makes one process-wide instance SystemSpeechRecognizer::current().
    static void install();

private:
    QStringList m_roots;
};

}  // namespace sorvin
