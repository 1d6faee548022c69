#include "cleanup/PhoneticSoundKeys.h"

#include "stores/NGramIndex.h"
#include "stores/PhoneticKeys.h"

namespace sorvin {
namespace {

PhoneticLanguage phoneticLanguage(PromptBuilder::SoundLanguage language)
{
    return language == PromptBuilder::SoundLanguage::swedish ? PhoneticLanguage::swedish : PhoneticLanguage::english;
}

}  // namespace

std::set<QString> PhoneticSoundKeys::phoneticKeys(const QString &term, PromptBuilder::SoundLanguage language) const
{
    return sorvin::phoneticKeys(term, phoneticLanguage(language));
}

std::vector<PromptBuilder::SoundObservation> PhoneticSoundKeys::observations(const QString &text,
                                                                           PromptBuilder::SoundLanguage language) const
{
    std::vector<PromptBuilder::SoundObservation> out;
    for (auto &o : NGramIndex::observations(text, phoneticLanguage(language)))
        out.push_back({std::move(o.key), std::move(o.surface), o.wordCount});
    return out;
}

}  // namespace sorvin
