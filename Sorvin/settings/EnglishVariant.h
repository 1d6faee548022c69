#pragma once

#include "speech/SpeechAsset.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace sorvin {

// The choice of the English locale the system engine transcribes in: one option per installed
// English locale, named in the user's language, the active one selected, and the model
// manager's last error under it.
struct EnglishVariant {
    struct Option {
        QString identifier;  // BCP-47, what choosing it writes to the settings
        QString name;
        bool operator==(const Option &) const = default;
    };

    std::vector<Option> options;
    std::optional<std::size_t> selected;  // none when the active locale is not among them
    std::optional<QString> error;

    bool isEnabled() const { return !options.empty(); }
    bool operator==(const EnglishVariant &) const = default;

    // The installed locales whose language is English, in their order.
    static std::vector<SpeechLocale> englishLocales(const std::vector<SpeechLocale> &installed);
    // `nameOf` names a BCP-47 identifier in the user's language; an empty name shows the
    // identifier itself.
    static EnglishVariant make(const std::vector<SpeechLocale> &installed, const QString &activeIdentifier,
                               const std::optional<QString> &lastError,
                               const std::function<QString(const QString &)> &nameOf);
};

}  // namespace sorvin
