#include "platform/linux/language/Cld2LanguageRecognizer.h"

#include <cstdio>  // before CLD2, whose header uses FILE without including it

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <algorithm>

namespace sorvin {

std::optional<QString> Cld2LanguageRecognizer::dominantLanguage(const QString &text, const Hints &hints) const
{
    if (!std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetter(); }))
        return std::nullopt;

    QByteArray contentHint;
    CLD2::Language boosted = CLD2::UNKNOWN_LANGUAGE;
    double heaviest = -1.0;
    for (const auto &[code, weight] : hints) {
        if (!contentHint.isEmpty())
            contentHint += ',';
        contentHint += code.toLatin1();
        if (weight > heaviest) {
            heaviest = weight;
            boosted = CLD2::GetLanguageFromName(code.toLatin1().constData());
        }
    }
    CLD2::CLDHints cldHints{contentHint.isEmpty() ? nullptr : contentHint.constData(), "", CLD2::UNKNOWN_ENCODING,
                            boosted};

    const QByteArray utf8 = text.toUtf8();
    // Filled by the detector only as far as it found chunks: start from "nothing found".
    CLD2::Language language3[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
    int percent3[3] = {0, 0, 0};
    double scores3[3] = {0, 0, 0};
    int textBytes = 0;
    bool reliable = false;
    int validPrefix = 0;
    const CLD2::Language language = CLD2::ExtDetectLanguageSummaryCheckUTF8(
        utf8.constData(), int(utf8.size()), true, &cldHints, 0, language3, percent3, scores3, nullptr, &textBytes,
        &reliable, &validPrefix);
    if (language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE) {
        // No candidate at all (a text of a few words): no verdict, as a recogniser without a
        // hypothesis gives, so the caller's own default decides. Candidates without a winner: "und".
        if (language3[0] == CLD2::UNKNOWN_LANGUAGE && percent3[0] == 0)
            return std::nullopt;
        return QStringLiteral("und");
    }
    const char *code = CLD2::LanguageCode(language);
    if (!code || !*code)
        return QStringLiteral("und");
    return QString::fromLatin1(code);
}

}  // namespace sorvin
