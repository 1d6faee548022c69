/*
 * Keeps the lists of supported and installed speech locales, chooses the locale the settings
 * should name, and runs model installations. refresh() rebuilds both lists from the recogniser and
 * then replaces an active locale that is not installed; a download that got as far as asking the
 * recogniser ends in the same refresh. The repair of the active locale and the one-per-language
 * list both choose through bestMatch(). Names come from ICU, with the identifier or language code
 * as the fallback.
 */
#include "speech/ModelManager.h"

#include "platform/MainQueue.h"
#include "platform/SystemLocale.h"

#include <unicode/uloc.h>

#include <algorithm>

namespace sorvin {

namespace {

// Ascending by Unicode scalar values after canonical normalisation, not by collation.
bool scalarLess(const QString &a, const QString &b)
{
    // By code point "Z" (90) comes before "a" (97), and "É" (201) after both. Composing first
    // makes "É" equal to "E" with a combining accent. UCS-4 matters for characters beyond U+FFFF,
    // whose UTF-16 surrogates would sort before U+E000 to U+FFFF.
    return a.normalized(QString::NormalizationForm_C).toUcs4() < b.normalized(QString::NormalizationForm_C).toUcs4();
}

QString icuName(const QByteArray &id, const QByteArray &displayLocale, bool languageOnly)
{
    UErrorCode status = U_ZERO_ERROR;
    UChar buffer[256];
    const int32_t n = languageOnly ? uloc_getDisplayLanguage(id.constData(), displayLocale.constData(), buffer, 256, &status)
                                   : uloc_getDisplayName(id.constData(), displayLocale.constData(), buffer, 256, &status);
    // A name longer than the buffer sets a failure status and gives an empty string, which callers
    // replace with the identifier or code. A name of exactly 256 units is a mere warning and has
    // no terminator, so the length n is passed on below.
    if (U_FAILURE(status) || n <= 0)
        return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), n);
}

}  // namespace

ModelManager::Environment ModelManager::Environment::fromSystem()
{
    const SystemLocale system = SystemLocale::fromEnvironment();
    return {system.localeIdentifier.isEmpty() ? QStringLiteral("en-US") : system.localeIdentifier, system.preferredLanguages};
}

ModelManager::ModelManager(AppSettings &settings, SystemSpeechRecognizer *recognizer, Environment environment)
    : m_settings(settings), m_recognizer(recognizer), m_environment(std::move(environment))
{
}

QString ModelManager::displayName(const SpeechLocale &locale) const
{
    const QString id = locale.identifier();
    const QString name = id.isEmpty() ? QString() : icuName(id.toUtf8(), SpeechLocale(m_environment.displayLocale).identifier().toUtf8(), false);
    return name.isEmpty() ? id : name;
}

QString ModelManager::languageDisplayName(const SpeechLocale &locale) const
{
    const auto code = locale.languageCode();
    // Without a language code there is no language to name, so the full locale name stands in.
    if (!code)
        return displayName(locale);
    const QString name = icuName(code->toUtf8(), SpeechLocale(m_environment.displayLocale).identifier().toUtf8(), true);
    return name.isEmpty() ? *code : name;
}

std::vector<SpeechLocale> ModelManager::sortedByDisplayName(const std::vector<QString> &identifiers) const
{
    // Each name is made once here, so the sort compares stored strings and does not call ICU again
    // for every comparison.
    std::vector<std::pair<QString, SpeechLocale>> named;
    for (const auto &id : identifiers) {
        SpeechLocale locale(id);
        named.emplace_back(displayName(locale), locale);
    }
    // Stable, so locales with equal names keep the order in which the recogniser gave them.
    std::stable_sort(named.begin(), named.end(), [](const auto &a, const auto &b) { return scalarLess(a.first, b.first); });
    std::vector<SpeechLocale> out;
    for (auto &[name, locale] : named)
        out.push_back(std::move(locale));
    return out;
}

Task<void> ModelManager::refresh()
{
    SORVIN_MAIN_THREAD_ONLY();
    // Both queries finish before either list is published, so a throw from the second leaves both
    // old lists in place. The installed list must be set before the repair below, which reads it.
    auto supported = sortedByDisplayName(recognizer().supportedLocales());
    auto installed = sortedByDisplayName(recognizer().installedLocales());
    supportedLocales = std::move(supported);
    installedLocales = std::move(installed);
    ensureActiveLocaleInstalled();
    co_return;
}

void ModelManager::ensureActiveLocaleInstalled()
{
    SORVIN_MAIN_THREAD_ONLY();
    const auto &installed = installedLocales.get();
    // With nothing installed the setting stays as it is. preferredInstalledLocale() also relies on
    // this check, since its last step takes the front of the list.
    if (installed.empty())
        return;
    const SpeechLocale active(m_settings.activeLocaleIdentifier.get());
    if (std::find(installed.begin(), installed.end(), active) != installed.end())
        return;
    m_settings.activeLocaleIdentifier = preferredInstalledLocale(active).bcp47();
}

// Goes from the closest choice to the loosest; the installed list must not be empty. With active
// "fr-CA", installed "de-DE" and "en-GB", and "en-AU" as the preferred language, no French is
// found, and English then gives "en-GB".
SpeechLocale ModelManager::preferredInstalledLocale(const SpeechLocale &active) const
{
    const auto &installed = installedLocales.get();
    if (auto same = std::find(installed.begin(), installed.end(), active); same != installed.end())
        return *same;
    if (auto match = bestMatch(active, installed))
        return *match;
    for (const auto &language : m_environment.preferredLanguages) {
        if (auto match = bestMatch(SpeechLocale(language), installed))
            return *match;
    }
    const SpeechLocale us(QStringLiteral("en-US"));
    if (auto found = std::find(installed.begin(), installed.end(), us); found != installed.end())
        return *found;
    return installed.front();
}

std::optional<QString> ModelManager::likelyRegion(const QString &languageCode)
{
    UErrorCode status = U_ZERO_ERROR;
    char maximal[ULOC_FULLNAME_CAPACITY];
    // Fills in the likely script and region: "de" becomes "de_Latn_DE", from which the country
    // "DE" is read below.
    uloc_addLikelySubtags(languageCode.toUtf8().constData(), maximal, ULOC_FULLNAME_CAPACITY, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    char country[ULOC_COUNTRY_CAPACITY];
    status = U_ZERO_ERROR;
    const int32_t n = uloc_getCountry(maximal, country, ULOC_COUNTRY_CAPACITY, &status);
    if (U_FAILURE(status) || n <= 0)
        return std::nullopt;
    return QString::fromLatin1(country, n);
}

// For target "en-AU" with "en-GB" and "en-US" as candidates, region AU is absent, the likely
// region of "en" is US, and "en-US" wins although it comes second.
std::optional<SpeechLocale> ModelManager::bestMatch(const SpeechLocale &target, const std::vector<SpeechLocale> &candidates)
{
    const auto language = target.languageCode();
    if (!language)
        return std::nullopt;
    std::vector<SpeechLocale> kept;
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(kept),
                 [&](const SpeechLocale &c) { return c.languageCode() == language; });
    if (kept.empty())
        return std::nullopt;
    auto withRegion = [&](const QString &region) -> std::optional<SpeechLocale> {
        auto found = std::find_if(kept.begin(), kept.end(), [&](const SpeechLocale &c) { return c.region() == region; });
        return found == kept.end() ? std::nullopt : std::optional(*found);
    };
    if (const auto region = target.region()) {
        if (auto found = withRegion(*region))
            return found;
    }
    if (const auto likely = likelyRegion(*language)) {
        if (auto found = withRegion(*likely))
            return found;
    }
    // Neither region is there, so the order of the candidates decides; the installed list is
    // sorted by display name.
    return kept.front();
}

std::vector<SpeechLocale> ModelManager::installedLanguageLocales() const
{
    const SpeechLocale active(m_settings.activeLocaleIdentifier.get());
    std::vector<std::pair<QString, std::vector<SpeechLocale>>> groups;  // in first-seen order
    for (const auto &locale : installedLocales.get()) {
        const auto code = locale.languageCode();
        // A locale without a language code belongs to no group and is left out of the result.
        if (!code)
            continue;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto &g) { return g.first == *code; });
        if (group == groups.end())
            groups.push_back({*code, {locale}});
        else
            group->second.push_back(locale);
    }
    std::vector<std::pair<QString, SpeechLocale>> picks;
    for (const auto &[code, members] : groups) {
        // The active locale stands for its own language, so the list keeps "en-GB" when that is
        // active and installed beside "en-US". Other languages are matched by bare code: "pt" with
        // "pt-BR" and "pt-PT" gives "pt-BR", its likely region.
        const SpeechLocale target = active.languageCode() == code ? active : SpeechLocale(code);
        const SpeechLocale pick = bestMatch(target, members).value_or(members.front());
        picks.emplace_back(languageDisplayName(pick), pick);
    }
    std::stable_sort(picks.begin(), picks.end(), [](const auto &a, const auto &b) { return scalarLess(a.first, b.first); });
    std::vector<SpeechLocale> out;
    for (auto &[name, locale] : picks)
        out.push_back(std::move(locale));
    return out;
}

Task<void> ModelManager::download(SpeechLocale locale)
{
    SORVIN_MAIN_THREAD_ONLY();
    const QString id = locale.bcp47();
    // An installation listed under this id is still running; a repeated call returns here and
    // leaves lastError alone.
    if (downloads.get().count(id))
        co_return;
    lastError = std::nullopt;
    const auto &supported = supportedLocales.get();
    // An empty supported list may just mean that refresh() has not run, so the check is skipped
    // and the recogniser's answer decides.
    if (!supported.empty() && std::find(supported.begin(), supported.end(), locale) == supported.end()) {
        lastError = QStringLiteral("pocketsphinx has no speech model for %1 (%2).").arg(displayName(locale), id);
        co_return;
    }
    // There are three outcomes: an error is published, an installation is run, and a success
    // without an installation goes straight on to the refresh.
    auto request = co_await recognizer().installationRequest(id);
    if (!request.ok()) {
        lastError = QStringLiteral("Could not download %1: %2").arg(displayName(locale), request.error().description);
    } else if (auto installation = request.value()) {
        // The map is changed in a copy and assigned whole, because it is the assignment to the
        // Published value that announces the change.
        auto running = downloads.get();
        running[id] = installation;
        downloads = std::move(running);
        const Status installed = co_await installation->downloadAndInstall();
        if (!installed.ok())
            lastError = QStringLiteral("Could not download %1: %2").arg(displayName(locale), installed.error().description);
    }
    // The map is read again, since other downloads may have changed it during the wait. A request
    // that gave no installation added no entry, and nothing is published for it here.
    if (downloads.get().count(id)) {
        auto running = downloads.get();
        running.erase(id);
        downloads = std::move(running);
    }
    // Runs after a failure too; refresh() does not touch lastError, so the message stays.
    co_await refresh();
}

}  // namespace sorvin
