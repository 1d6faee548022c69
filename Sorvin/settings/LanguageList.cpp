/*
 * Turns the chosen languages into display rows and a dropped text into a requested move.
 * LanguageList derives everything from m_chosen, whose order is the user's; LanguageDropTarget
 * keeps just the hovered row and is given the list on each call. Neither changes the list: a drop
 * yields a Move for the caller to carry out.
 */
#include "settings/LanguageList.h"

#include <algorithm>

namespace sorvin {

// The entries are kept as given, so a language should appear once: rows() gives one row per entry
// and isReorderable() counts them.
LanguageList::LanguageList(std::vector<DictationLanguage> chosen) : m_chosen(std::move(chosen)) {}

bool LanguageList::isChosen(DictationLanguage language) const
{
    return std::find(m_chosen.begin(), m_chosen.end(), language) != m_chosen.end();
}

bool LanguageList::isPrimary(DictationLanguage language) const
{
    return !m_chosen.empty() && m_chosen.front() == language;
}

std::vector<DictationLanguage> LanguageList::displayLanguages() const
{
    // With English alone chosen this gives English, Swedish; with none chosen, Swedish, English.
    std::vector<DictationLanguage> out = m_chosen;
    for (DictationLanguage language : {DictationLanguage::swedish, DictationLanguage::english}) {
        if (!isChosen(language))
            out.push_back(language);
    }
    return out;
}

std::vector<LanguageList::Row> LanguageList::rows() const
{
    std::vector<Row> out;
    for (DictationLanguage language : displayLanguages()) {
        const bool chosen = isChosen(language);
        // A sole chosen language is primary but shows neither badge nor handle, as there is no
        // order yet.
        out.push_back(Row{language, name(language), chosen, isPrimary(language) && isReorderable(),
                          chosen && isReorderable()});
    }
    return out;
}

std::optional<QString> LanguageList::dragCaption() const
{
    if (!isReorderable())
        return std::nullopt;
    // front() exists here, since more than one language is chosen.
    return QStringLiteral("Drag one onto the other to swap them. A dictation too short to place — a word or two — is "
                          "transcribed as ") +
           name(m_chosen.front()) + QLatin1Char('.');
}

QString LanguageList::name(DictationLanguage language)
{
    return language == DictationLanguage::swedish ? QStringLiteral("Swedish") : QStringLiteral("English");
}

QString LanguageList::dragPayload(DictationLanguage language) { return rawValue(language); }

std::optional<DictationLanguage> LanguageList::fromDragPayload(const QString &text)
{
    return fromRawValue<DictationLanguage>(text);
}

void LanguageDropTarget::setDropTargeted(bool over, DictationLanguage row, const LanguageList &list)
{
    if (!list.isChosen(row))
        return;
    if (over)
        m_over = row;
    else if (m_over == row)
        m_over.reset();
}

std::optional<LanguageDropTarget::Move> LanguageDropTarget::handleDrop(const QStringList &items, DictationLanguage row,
                                                                       const LanguageList &list)
{
    m_over.reset();
    if (!list.isChosen(row) || items.isEmpty())
        return std::nullopt;
    const auto dragged = LanguageList::fromDragPayload(items.front());
    if (!dragged)
        return std::nullopt;
    // Both may be the same language, when a row is dropped on itself.
    return Move{*dragged, row};
}

}  // namespace sorvin
