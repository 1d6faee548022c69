/*
 * Builds the state of the English locale choice from the values passed in: it filters the
 * installed locales down to English, turns each into an option and notes which one is active. With
 * no English locale installed the result has no options and no selection, but still carries the
 * error.
 */
#include "settings/EnglishVariant.h"

namespace sorvin {

std::vector<SpeechLocale> EnglishVariant::englishLocales(const std::vector<SpeechLocale> &installed)
{
    std::vector<SpeechLocale> out;
    for (const SpeechLocale &locale : installed) {
        if (locale.languageCode() == QStringLiteral("en"))
            out.push_back(locale);
    }
    return out;
}

EnglishVariant EnglishVariant::make(const std::vector<SpeechLocale> &installed, const QString &activeIdentifier,
                                    const std::optional<QString> &lastError,
                                    const std::function<QString(const QString &)> &nameOf)
{
    EnglishVariant out;
    out.error = lastError;
    // Compared as locales: a stored "en_GB" selects "en-GB".
    const SpeechLocale active(activeIdentifier);
    for (const SpeechLocale &locale : englishLocales(installed)) {
        const QString identifier = locale.bcp47();
        const QString name = nameOf ? nameOf(identifier) : QString();
        // Read before the push, so the current size is the index this option is about to get.
        if (locale == active)
            out.selected = out.options.size();
        out.options.push_back(Option{identifier, name.isEmpty() ? identifier : name});
    }
    return out;
}

}  // namespace sorvin
