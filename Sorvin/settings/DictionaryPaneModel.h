#pragma once

#include "dictation/VocabularyDomain.h"
#include "stores/DictionaryEntry.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace sorvin {

// The Dictionary pane's three tabs, in strip order.
enum class DictionaryTab { words, learning, field };

template <>
struct RawEnumCases<DictionaryTab> {
    static constexpr std::array cases{std::pair{DictionaryTab::words, "words"}, std::pair{DictionaryTab::learning, "learning"},
                                      std::pair{DictionaryTab::field, "field"}};
};

QString dictionaryTabTitle(DictionaryTab tab);

// What the Dictionary pane shows for one state of the stores and settings, as texts and flags:
// the pane only lays them out.
struct DictionaryPaneModel {
    struct Word {
        QString text;
        std::optional<QString> heard;
        DictionaryEntry::Source source = DictionaryEntry::Source::manual;
    };
    struct Suggestion {
        QString heard;
        QString text;
        int evidenceCount = 0;
    };
    struct Inputs {
        std::vector<Word> words;
        std::vector<Suggestion> suggestions;
        bool termMiningEnabled = false;
        bool modelResident = false;
        bool isLookingNow = false;
        VocabularyDomain domain = VocabularyDomain::general;
    };

    struct WordRow {
        std::optional<QString> markTooltip;  // the "sparkles" mark, shown when set
        std::optional<QString> heard;        // with the arrow after it
        QString text;
        bool operator==(const WordRow &) const = default;
    };
    struct SuggestionRow {
        QString heard;
        QString text;
        QString evidence;  // "heard 4×"
        bool operator==(const SuggestionRow &) const = default;
    };
    struct FieldCard {
        VocabularyDomain domain;
        QString title, example, description;
        bool isSelected = false;
    };

    static constexpr double kExampleMinHeight = 48;

    std::vector<WordRow> wordRows;  // none: "No dictionary entries yet."

    bool showsSuggestions = false;  // the Words tab's section, and the Learning tab's forget row
    QString suggestionsHeading;
    std::vector<SuggestionRow> suggestionRows;  // none: the no-suggestions text
    QString lookNowSubtitle;
    QString lookNowLabel;
    bool lookNowEnabled = false;

    bool showsLearningOffNotice = false;
    std::array<FieldCard, 6> fieldCards;

    static DictionaryPaneModel make(const Inputs &in);
    static WordRow wordRow(const Word &word);
    // The add button's state: a word of more than spaces and tabs.
    static bool canAdd(const QString &typed);
};

}  // namespace sorvin
