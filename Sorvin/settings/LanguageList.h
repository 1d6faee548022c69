#pragma once

#include "dictation/DictationLanguage.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace sorvin {

// The dictation languages as the user picks and orders them: every language gets a row, the
// chosen ones first in their own order (the first is primary), the others after them in a fixed
// order. A plain value of the chosen list; the settings hold the list itself.
class LanguageList {
public:
    struct Row {
        DictationLanguage language;
        QString name;           // "Swedish"
        bool chosen = false;
        bool primaryBadge = false;  // the primary language, while there is an order to show
        bool dragHandle = false;    // a chosen language, while there is an order to change

        bool operator==(const Row &) const = default;
    };

    explicit LanguageList(std::vector<DictationLanguage> chosen);

    const std::vector<DictationLanguage> &chosen() const { return m_chosen; }
    bool isChosen(DictationLanguage language) const;
    bool isPrimary(DictationLanguage language) const;
    bool isReorderable() const { return m_chosen.size() > 1; }

    // The chosen languages in order, then the others (Swedish, English): always every language.
    std::vector<DictationLanguage> displayLanguages() const;
    std::vector<Row> rows() const;
    // The caption under the list that says what the order is for; none while it cannot change.
    std::optional<QString> dragCaption() const;

    static QString name(DictationLanguage language);
    // What a dragged row carries: its code as plain text, "sv" or "en".
    static QString dragPayload(DictationLanguage language);
    static std::optional<DictationLanguage> fromDragPayload(const QString &text);

private:
    std::vector<DictationLanguage> m_chosen;
};

// Which row a dragged language hovers over, and what a drop onto a row asks for. Only chosen
// rows take part: a drop can only reorder what is chosen.
class LanguageDropTarget {
public:
    // The move a drop asks of the settings: the dragged language goes where the target was.
    struct Move {
        DictationLanguage dragged;
        DictationLanguage target;
        bool operator==(const Move &) const = default;
    };

    std::optional<DictationLanguage> highlighted() const { return m_over; }

    // A drag entered (`over` true) or left a row. Leaving clears the highlight only when it
    // still names that row, so entering the next row before leaving the last keeps its mark.
    void setDropTargeted(bool over, DictationLanguage row, const LanguageList &list);
    // A drop of plain-text items onto a row: the highlight goes in every case; a move when the
    // row is chosen and the first item names a language, none (refused) otherwise.
    std::optional<Move> handleDrop(const QStringList &items, DictationLanguage row, const LanguageList &list);

private:
    std::optional<DictationLanguage> m_over;
};

}  // namespace sorvin
