/*
 * Checks the ordered list of dictation languages from two sides: the rows and caption read from
 * it, and the edits that ticking and dropping make to it. Position carries the meaning, with the
 * first entry as primary, so the expectations compare whole vectors in order. Edits run through a
 * real AppSettings over in-memory defaults, and a fresh LanguageList is built from the setting
 * whenever rows are needed. A drop target decides on a move and the test applies it, which keeps
 * the decision and the write separately checkable.
 */
#include "dictation/AppSettings.h"
#include "platform/UserDefaults.h"
#include "settings/LanguageList.h"

#include <gtest/gtest.h>

using namespace sorvin;
using Lang = DictationLanguage;
using Row = LanguageList::Row;

namespace {

const Lang sv = Lang::swedish, en = Lang::english;

// The defaults must stay declared above the settings, which are constructed from them. The locale
// is fixed to en-US so that the machine's own locale plays no part, and the constructor then
// overwrites the language list with the one under test.
struct Settings {
    MemoryUserDefaults defaults;
    AppSettings settings{defaults, SystemLocale{{QStringLiteral("en-US")}, QStringLiteral("en-US")}};
    explicit Settings(std::vector<Lang> chosen) { settings.dictationLanguages = std::move(chosen); }
    LanguageList list() const { return LanguageList(settings.dictationLanguages.get()); }
};

}  // namespace

TEST(LanguageList, RowsBadgesHandlesAndTheCaption)
{
    struct Case {
        const char *name;
        std::vector<Lang> chosen;
        std::vector<Row> rows;
        std::optional<QString> caption;
    };
    const QString captionStart = QStringLiteral("Drag one onto the other to swap them. A dictation too short to place — "
                                                "a word or two — is transcribed as ");
    // The three flags of a row are ticked, primary badge and drag handle. With one language chosen
    // the last two stay false, as there is no order to show; with two, both rows get a handle and
    // the first gets the badge, and the caption names that first language.
    const std::vector<Case> cases = {
        {"nothing chosen", {}, {{sv, "Swedish", false, false, false}, {en, "English", false, false, false}}, {}},
        {"only English", {en}, {{en, "English", true, false, false}, {sv, "Swedish", false, false, false}}, {}},
        {"only Swedish", {sv}, {{sv, "Swedish", true, false, false}, {en, "English", false, false, false}}, {}},
        {"English then Swedish", {en, sv}, {{en, "English", true, true, true}, {sv, "Swedish", true, false, true}},
         captionStart + "English."},
        {"Swedish then English", {sv, en}, {{sv, "Swedish", true, true, true}, {en, "English", true, false, true}},
         captionStart + "Swedish."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LanguageList list(c.chosen);
        EXPECT_EQ(list.rows(), c.rows);
        EXPECT_EQ(list.dragCaption(), c.caption);
    }
}

TEST(LanguageList, TickingAppendsAndUntickingThePrimaryPromotesTheNext)
{
    struct Case {
        std::vector<Lang> before;
        Lang toggled;
        std::vector<Lang> after;
    };
    const std::vector<Case> cases = {
        {{en}, sv, {en, sv}},  // a newly chosen language is never primary beside another
        {{en, sv}, en, {sv}},
        {{}, en, {en}},
        {{sv}, sv, {}},
    };
    for (const auto &c : cases) {
        Settings s(c.before);
        s.settings.toggleLanguage(c.toggled);
        EXPECT_EQ(s.settings.dictationLanguages.get(), c.after) << rawValue(c.toggled).toStdString();
    }
    // Swedish is now first but alone, so it is ticked with neither badge nor handle.
    Settings s({en, sv});
    s.settings.toggleLanguage(en);
    EXPECT_EQ(s.list().rows(), (std::vector<Row>{{sv, "Swedish", true, false, false}, {en, "English", false, false, false}}));
}

TEST(LanguageDropTarget, DropsSwapChosenRowsAndRefuseEverythingElse)
{
    struct Case {
        const char *name;
        std::vector<Lang> chosen;
        QStringList items;
        Lang row;
        bool handled;
        std::vector<Lang> after;
    };
    // A handled drop need not change anything: English dropped on its own row is accepted, yet the
    // order stays {en, sv}. With the items {"hello", "sv"} the valid second one does not rescue
    // the drop.
    const std::vector<Case> cases = {
        {"English onto Swedish", {en, sv}, {"en"}, sv, true, {sv, en}},
        {"Swedish onto English", {en, sv}, {"sv"}, en, true, {sv, en}},
        {"onto its own row", {en, sv}, {"en"}, en, true, {en, sv}},
        {"a text from another app", {en, sv}, {"fr"}, sv, false, {en, sv}},
        {"only the first item counts", {en, sv}, {"hello", "sv"}, en, false, {en, sv}},
        {"no items", {en, sv}, {}, sv, false, {en, sv}},
        {"onto an unticked row", {en}, {"en"}, sv, false, {en}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Settings s(c.chosen);
        LanguageDropTarget target;
        // Hovering first gives the drop a highlight to clear on the ticked rows.
        target.setDropTargeted(true, c.row, s.list());
        const auto move = target.handleDrop(c.items, c.row, s.list());
        EXPECT_FALSE(target.highlighted()) << "a drop always clears the highlight";
        EXPECT_EQ(move.has_value(), c.handled);
        if (move)
            s.settings.moveLanguage(move->dragged, move->target);
        EXPECT_EQ(s.settings.dictationLanguages.get(), c.after);
    }
}

TEST(LanguageDropTarget, TheHighlightFollowsTheDragOverChosenRowsOnly)
{
    const LanguageList list({en, sv});
    LanguageDropTarget target;
    target.setDropTargeted(true, sv, list);
    EXPECT_EQ(target.highlighted(), sv);
    // The next row's entry arrives before the last row's exit: the new row keeps its mark.
    target.setDropTargeted(true, en, list);
    target.setDropTargeted(false, sv, list);
    EXPECT_EQ(target.highlighted(), en);
    target.setDropTargeted(false, en, list);
    EXPECT_FALSE(target.highlighted());

    LanguageDropTarget single;
    single.setDropTargeted(true, sv, LanguageList({en}));
    EXPECT_FALSE(single.highlighted()) << "an unticked row is no target";
}
