#pragma once

#include "platform/NumberFormats.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace sorvin {

// A locale by its parts. Built from a BCP-47 ("en-US") or POSIX-style ("en_US") identifier;
// stored and compared by its BCP-47 form.
class SpeechLocale {
public:
    SpeechLocale() = default;
    explicit SpeechLocale(const QString &identifier)
    {
        const QStringList parts = QString(identifier).replace(QLatin1Char('_'), QLatin1Char('-')).split(QLatin1Char('-'), Qt::SkipEmptyParts);
        int i = 0;
        if (i < parts.size() && isAlpha(parts[i]) && parts[i].size() >= 2 && parts[i].size() <= 3)
            m_language = parts[i++].toLower();
        if (m_language.isEmpty())
            return;
        if (i < parts.size() && parts[i].size() == 4 && isAlpha(parts[i])) {
            m_script = parts[i].left(1).toUpper() + parts[i].mid(1).toLower();
            ++i;
        }
        if (i < parts.size() && ((parts[i].size() == 2 && isAlpha(parts[i])) || (parts[i].size() == 3 && isDigits(parts[i]))))
            m_region = parts[i++].toUpper();
    }

    bool isEmpty() const { return m_language.isEmpty(); }
    std::optional<QString> languageCode() const { return m_language.isEmpty() ? std::nullopt : std::optional(m_language); }
    std::optional<QString> scriptCode() const { return m_script.isEmpty() ? std::nullopt : std::optional(m_script); }
    std::optional<QString> region() const { return m_region.isEmpty() ? std::nullopt : std::optional(m_region); }

    // "en-US"; "und" when the locale has no language.
    QString bcp47() const { return join(QLatin1Char('-'), QStringLiteral("und")); }
    // The canonical identifier, "en_US"; "" when the locale has no language.
    QString identifier() const { return join(QLatin1Char('_'), QString()); }

    bool operator==(const SpeechLocale &other) const { return bcp47() == other.bcp47(); }

private:
    static bool isAlpha(const QString &s)
    {
        for (QChar c : s)
            if (!(c.isLetter() && c.unicode() < 128))
                return false;
        return !s.isEmpty();
    }
    static bool isDigits(const QString &s)
    {
        for (QChar c : s)
            if (!c.isDigit())
                return false;
        return !s.isEmpty();
    }
    QString join(QChar sep, const QString &none) const
    {
        if (m_language.isEmpty())
            return none;
        QString out = m_language;
        if (!m_script.isEmpty())
            out += sep + m_script;
        if (!m_region.isEmpty())
            out += sep + m_region;
        return out;
    }

    QString m_language;
    QString m_script;
    QString m_region;
};

// A downloadable speech model: the system engine's model of one locale, Parakeet, or KB-Whisper
// small. The system engine here is pocketsphinx.
class SpeechAsset {
public:
    enum class Kind { systemEngine, parakeet, kbWhisper };

    static SpeechAsset systemEngine(SpeechLocale locale) { return SpeechAsset(Kind::systemEngine, std::move(locale)); }
    static SpeechAsset parakeet() { return SpeechAsset(Kind::parakeet, {}); }
    static SpeechAsset kbWhisper() { return SpeechAsset(Kind::kbWhisper, {}); }

    Kind kind() const { return m_kind; }
    // Set only for `systemEngine`.
    const SpeechLocale &locale() const { return m_locale; }

    QString id() const
    {
        switch (m_kind) {
        case Kind::systemEngine: return QStringLiteral("apple-") + m_locale.identifier();
        case Kind::parakeet: return QStringLiteral("parakeet");
        case Kind::kbWhisper: return QStringLiteral("kbWhisper");
        }
        return {};
    }

    // The name used in messages. The system model is the same English model whatever the locale.
    QString displayName() const
    {
        switch (m_kind) {
        case Kind::systemEngine: return QStringLiteral("Pocketsphinx's English model");
        case Kind::parakeet: return QStringLiteral("Parakeet");
        case Kind::kbWhisper: return QStringLiteral("KB-Whisper small");
        }
        return {};
    }

    // Bytes to download (the model hub's files of the forms our runtime loads); none for the
    // system model, which the package manager installs.
    std::optional<std::int64_t> downloadSize() const
    {
        switch (m_kind) {
        case Kind::systemEngine: return std::nullopt;
        case Kind::parakeet: return 2'510'000'000;  // 627.6M float32 weights + config
        case Kind::kbWhisper: return 969'000'000;   // the safetensors form, float32
        }
        return std::nullopt;
    }

    bool operator==(const SpeechAsset &other) const
    {
        return m_kind == other.m_kind && (m_kind != Kind::systemEngine || m_locale == other.m_locale);
    }

private:
    SpeechAsset(Kind kind, SpeechLocale locale) : m_kind(kind), m_locale(std::move(locale)) {}

    Kind m_kind;
    SpeechLocale m_locale;
};

// The size label for the models still to download, in the gigabytes every download is named in
// ("≈ 3.5 GB"); none for an empty list or when any of them is a system model.
inline std::optional<QString> downloadSizeText(const std::vector<SpeechAsset> &assets)
{
    if (assets.empty())
        return std::nullopt;
    std::int64_t total = 0;
    for (const auto &asset : assets) {
        const auto size = asset.downloadSize();
        if (!size)
            return std::nullopt;
        total += *size;
    }
    return QStringLiteral("≈ ") + formats::gigabytes(total) + QStringLiteral(" GB");
}

}  // namespace sorvin
