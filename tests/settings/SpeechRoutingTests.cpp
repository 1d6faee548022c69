/*
 * Checks the texts of the speech settings against a table of situations: which languages are
 * picked, which models are on disk and which locales are installed. Each situation goes through
 * the real SpeechPlan and then SpeechRouting::make, so a change in either can fail these tests.
 * The result is a list of routes, an optional block about what is missing, and a note and
 * footnote. Downloads, failures, damage and install hints are laid over the same situations
 * afterwards and change only what the block says. The last test covers the choice among installed
 * English locales, which stands apart from the routing.
 */
#include "settings/EnglishVariant.h"
#include "settings/SpeechRouting.h"

#include <gtest/gtest.h>

using namespace sorvin;
using Lang = DictationLanguage;
using RouteRow = SpeechRouting::RouteRow;
using ProgressRow = SpeechRouting::ProgressRow;

namespace {

const Lang sv = Lang::swedish, en = Lang::english;
const QString kNothingYet = QStringLiteral("Nothing yet — pick at least one language above.");
const QString kNotDownloaded = QStringLiteral("Not downloaded yet");
const QString kPackageMissing = QStringLiteral("Package missing");
const QString kCannotHear = QStringLiteral("Parakeet is missing");
// This title and the next are for dictation that works on a second-best engine. The block then
// offers a better model instead of saying that dictation won't start.
const QString kOnParakeet = QStringLiteral("Swedish is running on Parakeet");
const QString kOnPocketsphinx = QStringLiteral("English is running on Pocketsphinx");
// Goes with the engine more than the language: English alone gets this footnote too once Parakeet
// is there, because Parakeet then does the listening.
const QString kSwedishFootnote = QStringLiteral("Parakeet also recognizes 23 other European languages, and speaking one "
                                                "of them still works — Sorvin just doesn't promise the same cleanup "
                                                "quality, which is tuned for Swedish and English.");
// Expected for English alone without Parakeet, even when no locale is installed and nothing can
// run yet.
const QString kEnglishFootnote = QStringLiteral("Speech models are Pocketsphinx's own and vary with the packages installed.");
// The rows give who is routed, to which engine, and why. They leave ready at its default, and
// pending() clears it for a route whose models are not all in.
const RouteRow kAllToKBWhisper{"Everything you say", "KB-Whisper small",
                               "Swedish is your only language, so every dictation is transcribed as Swedish."};
// Used for one language only, Swedish without KB-Whisper or English with Parakeet: a single engine
// takes everything.
const RouteRow kAllToParakeet{"Everything you say", "Parakeet",
                              "Sorvin works out which language you spoke, once per dictation."};
// This row and the next belong together. With both languages picked, Parakeet hears every
// dictation first and only the Swedish ones go on to KB-Whisper.
const RouteRow kSwedishToKBWhisper{"Swedish", "KB-Whisper small",
                                   "Re-transcribed for accuracy after Parakeet spots the language."};
const RouteRow kElseToParakeet{"Everything else", "Parakeet", "English and the other 23 languages Parakeet recognizes."};
const RouteRow kAllToPocketsphinx{"Everything you say", "Pocketsphinx, listening for English",
                                  "Pocketsphinx's models don't detect the language — anything you say in another "
                                  "language comes out as similar-sounding English."};

// A route shown as it will be once the missing models are in.
RouteRow pending(RouteRow row)
{
    // The row was taken by value, so the shared constant stays ready for the other cases.
    row.ready = false;
    return row;
}

// Everything but the languages defaults to absent, so a case names only what is on the computer.
// In the tables, {{}} is a situation with no language picked.
struct Situation {
    std::vector<Lang> languages;
    bool parakeet = false;
    bool kbWhisper = false;
    std::vector<SpeechLocale> installed;
};

// Leaves downloads, failures, damage and hints at their defaults; a test that needs them sets them
// on the returned value.
SpeechRoutingInputs inputs(const Situation &s)
{
    SpeechRoutingInputs in;
    // The preferred locale is fixed to en-US so that results do not depend on the machine. It also
    // decides which system model is named when none is installed.
    in.plan = SpeechPlan::make(s.languages, s.parakeet, s.kbWhisper, s.installed, SpeechLocale(QStringLiteral("en-US")));
    in.languages = s.languages;
    return in;
}

}  // namespace

TEST(SpeechRouting, RoutesBlocksAndCaptionsOfEveryPlan)
{
    struct Case {
        const char *name;
        Situation situation;
        std::vector<RouteRow> routes;
        // No title means no block at all. A missing button alone is ambiguous, since a block may
        // come without one, so the title is what tells the two apart.
        std::optional<QString> blockTitle;
        std::optional<QString> button;
        bool note;
        std::optional<QString> footnote;
    };
    const std::vector<SpeechLocale> enUS{SpeechLocale(QStringLiteral("en-US"))};
    // Follow both languages with only KB-Whisper: both routes are pending although one model is
    // there, because nothing can tell the languages apart without Parakeet, and the button asks
    // for Parakeet alone at 2.5 GB. With neither model the sizes add up, 2.5 + 1.0 = 3.5 GB. Only
    // both languages with both models give a routing note, as only then is a dictation transcribed
    // twice.
    const std::vector<Case> cases = {
        {"no language", {{}}, {}, "No language selected", {}, false, {}},
        {"Swedish, no model", {{sv}}, {pending(kAllToKBWhisper)}, kNotDownloaded, "Download KB-Whisper small (≈ 1.0 GB)", false, kSwedishFootnote},
        {"both languages, no model", {{sv, en}}, {pending(kSwedishToKBWhisper), pending(kElseToParakeet)}, kNotDownloaded, "Download Parakeet and KB-Whisper small — ≈ 3.5 GB", false,
         kSwedishFootnote},
        {"both languages, KB-Whisper only", {{sv, en}, false, true}, {pending(kSwedishToKBWhisper), pending(kElseToParakeet)},
         kCannotHear, "Download Parakeet (≈ 2.5 GB)",
         false, kSwedishFootnote},
        {"Swedish, KB-Whisper only", {{sv}, false, true}, {kAllToKBWhisper}, {}, {}, false, kSwedishFootnote},
        {"Swedish, Parakeet only", {{sv}, true, false}, {kAllToParakeet}, kOnParakeet,
         "Download KB-Whisper small (≈ 1.0 GB)", false, kSwedishFootnote},
        {"Swedish, both models", {{sv, en}, true, true}, {kSwedishToKBWhisper, kElseToParakeet}, {}, {}, true,
         kSwedishFootnote},
        {"English with its locale", {{en}, false, false, enUS}, {kAllToPocketsphinx}, kOnPocketsphinx,
         "Download Parakeet (≈ 2.5 GB)", false, kEnglishFootnote},
        {"English with KB-Whisper only", {{en}, false, true, enUS}, {kAllToPocketsphinx}, kOnPocketsphinx,
         "Download Parakeet (≈ 2.5 GB)", false, kEnglishFootnote},
        {"English with Parakeet", {{en}, true, false, enUS}, {kAllToParakeet}, {}, {}, false, kSwedishFootnote},
        {"English without a locale", {{en}}, {}, kPackageMissing, "Download Pocketsphinx's English model", false,
         kEnglishFootnote},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SpeechRouting r = SpeechRouting::make(inputs(c.situation));
        EXPECT_EQ(r.routes, c.routes);
        // Routes still to come are shown as they will be once the models are in.
        const QString empty = c.situation.languages.empty() ? kNothingYet : QStringLiteral("None until the model below is installed.");
        // The text stands in for an empty list only. That happens without a language, where it
        // asks for one, and for English without a locale, where it points to the model below.
        EXPECT_EQ(r.emptyRoutesText, c.routes.empty() ? std::optional(empty) : std::nullopt);
        EXPECT_EQ(r.block ? std::optional(r.block->title) : std::nullopt, c.blockTitle);
        EXPECT_EQ(r.block ? r.block->downloadButton : std::nullopt, c.button);
        EXPECT_EQ(r.routingNote.has_value(), c.note);
        EXPECT_EQ(r.footnote, c.footnote);
    }
}

TEST(SpeechRouting, TheBodiesOfTheBlocks)
{
    struct Case {
        Situation situation;
        QString body;
    };
    // The bodies come in two kinds: the first three say why dictation won't start, the last two
    // that it works with more errors and which model would help.
    const std::vector<Case> cases = {
        {{{}}, "Dictation won't start until you pick a language above."},
        {{{sv}}, "Dictation won't start until this is on your computer. It only happens once, and everything stays on "
                 "this computer afterwards."},
        {{{sv, en}, false, true},
         "KB-Whisper small only understands Swedish — given English speech it writes out a Swedish translation rather "
         "than what you said. Parakeet is what tells the two apart, so until it is installed Sorvin won't dictate at "
         "all. Removing English above also fixes it."},
        {{{sv}, true, false}, "It works, with roughly twice the errors. KB-Whisper small (≈ 1.0 GB) is Sorvin's Swedish "
                              "model but isn't downloaded yet."},
        {{{en}, false, false, {SpeechLocale(QStringLiteral("en-US"))}},
         "It works, with several times the errors of Parakeet and no punctuation: a long dictation comes out as one "
         "sentence. Parakeet (≈ 2.5 GB) is Sorvin's accurate English model but isn't downloaded yet."},
    };
    for (const auto &c : cases) {
        const SpeechRouting r = SpeechRouting::make(inputs(c.situation));
        // Stops the test here, since the next line dereferences the block.
        ASSERT_TRUE(r.block);
        EXPECT_EQ(r.block->body, c.body);
    }
    // With both models in place there is nothing to download, so the explanation moves to the
    // note.
    const SpeechRouting both = SpeechRouting::make(inputs({{sv, en}, true, true}));
    EXPECT_EQ(both.routingNote, QStringLiteral("Parakeet transcribes every dictation first — that's how Sorvin tells "
                                               "Swedish from the rest — and the Swedish ones are then re-done by "
                                               "KB-Whisper small. That's why Swedish needs both models. The language is "
                                               "decided once per dictation, never mid-sentence."));
}

// The rows follow the missing models, not the progress entries: a model without an entry is shown
// waiting, and an entry for a model that isn't missing is dropped.
TEST(SpeechRouting, WhileDownloadsRunTheBlockShowsOneRowPerMissingModel)
{
    struct Case {
        const char *name;
        Situation situation;
        std::map<QString, DownloadProgress> progress;
        std::vector<ProgressRow> rows;
    };
    // The amount is of the bytes listed for the download (1.2 GB left of Parakeet's 2.5 here).
    const std::vector<Case> cases = {
        {"the first downloads, the second waits", {{sv, en}}, {{"parakeet", DownloadProgress(0.25, 1'200'000'000)}},
         {{"Parakeet", 0.25, "0.3 of 1.2 GB · 25%"}, {"KB-Whisper small", std::nullopt}}},
        {"before the listing is in", {{sv, en}}, {{"parakeet", 0.0}}, {{"Parakeet", 0.0, "0%"}, {"KB-Whisper small", std::nullopt}}},
        {"between two models", {{sv, en}}, {}, {{"Parakeet", std::nullopt}, {"KB-Whisper small", std::nullopt}}},
        {"the second model", {{sv, en}, false, true}, {{"kbWhisper", 0.5}, {"parakeet", DownloadProgress(0.75, 2'000'000'000)}},
         {{"Parakeet", 0.75, "1.5 of 2.0 GB · 75%"}}},
        {"the Swedish model beside Parakeet", {{sv}, true, false}, {{"kbWhisper", DownloadProgress(0.1, 970'000'000)}},
         {{"KB-Whisper small", 0.1, "0.1 of 1.0 GB · 10%"}}},
        {"the system engine's model", {{en}}, {{"apple-en_US", 0.5}}, {{"Pocketsphinx's English model", 0.5, "50%"}}},
        {"nothing to download", {{}}, {{"parakeet", 0.5}}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SpeechRoutingInputs in = inputs(c.situation);
        in.isDownloading = true;
        in.progress = c.progress;
        // Put into each case to show that an earlier failure is hidden while a download runs.
        in.failures = {{"parakeet", "Could not download the Parakeet model: offline"}};
        const SpeechRouting r = SpeechRouting::make(in);
        ASSERT_TRUE(r.block);
        // Holds even without a language, where no model is missing and the block has no rows.
        EXPECT_TRUE(r.block->showsProgress);
        EXPECT_EQ(r.block->progress, c.rows);
        EXPECT_FALSE(r.block->downloadButton) << "no second start while one runs";
        EXPECT_TRUE(r.block->failures.isEmpty());
    }
}

// Failures are kept by model, and only those of models still missing are shown.
TEST(SpeechRouting, AFailedDownloadKeepsItsButtonAndSaysWhy)
{
    SpeechRoutingInputs in = inputs({{sv, en}, false, true});
    const QString parakeetFailure = QStringLiteral("Could not download the Parakeet model: The connection was refused.");
    // Both models have a failure on record, but in this situation only Parakeet is missing, so the
    // button and the list must both leave KB-Whisper out.
    in.failures = {{"parakeet", parakeetFailure}, {"kbWhisper", "Could not download the KB-Whisper model: old news"}};
    const SpeechRouting r = SpeechRouting::make(in);
    ASSERT_TRUE(r.block);
    EXPECT_FALSE(r.block->showsProgress);
    EXPECT_EQ(r.block->downloadButton, QStringLiteral("Download Parakeet (≈ 2.5 GB)"));
    // KB-Whisper is on disk by now: its old failure is no longer news.
    EXPECT_EQ(r.block->failures, QStringList{parakeetFailure});
}

// A Parakeet on disk that does not load counts as missing, but its texts say it is damaged: the
// card gave the reason and still said it "isn't downloaded yet".
TEST(SpeechRouting, ADamagedModelIsNeverSaidToBeNotDownloaded)
{
    const QString failure = SpeechRouting::damagedText(QStringLiteral("model.safetensors: the file ended early"));
    // Only the end of the body is compared, as that is where damaged and absent models are worded
    // differently.
    const struct {
        const char *name;
        Situation situation;
        QString title;
        QString bodyEnd;
    } cases[] = {
        {"English on Pocketsphinx meanwhile", {{en}, false, false, {SpeechLocale(QStringLiteral("en-US"))}},
         "English is running on Pocketsphinx",
         "Parakeet (≈ 2.5 GB) is Sorvin's accurate English model, but the copy on this computer is damaged."},
        {"both languages, KB-Whisper alone cannot hear English", {{sv, en}, false, true}, "Parakeet is damaged",
         "so until it is downloaded again Sorvin won't dictate at all. Removing English above also fixes it."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SpeechRoutingInputs in = inputs(c.situation);
        // Damage is given besides the situation, which already has Parakeet as missing. The routes
        // follow from the missing model; this entry only changes the words.
        in.damaged = {SpeechAsset::parakeet().id()};
        in.failures = {{"parakeet", failure}};
        const SpeechRouting r = SpeechRouting::make(in);
        ASSERT_TRUE(r.block);
        EXPECT_EQ(r.block->title, c.title);
        EXPECT_TRUE(r.block->body.endsWith(c.bodyEnd)) << r.block->body.toStdString();
        // Both words belong to the ordinary texts for an absent model: "isn't downloaded yet" and
        // "until it is installed". Neither fits files that are there but broken.
        EXPECT_FALSE(r.block->body.contains(QStringLiteral("downloaded yet")));
        EXPECT_FALSE(r.block->body.contains(QStringLiteral("installed")));
        EXPECT_EQ(r.block->downloadButton, QStringLiteral("Download Parakeet again (≈ 2.5 GB)"));
        EXPECT_EQ(r.block->failures, QStringList{failure});
    }
    // This reason came without a full stop and gets one before the next sentence. A reason that
    // already ends in one, as in the check below, must not get a second.
    EXPECT_EQ(failure, QStringLiteral("Parakeet is damaged and can't be loaded: model.safetensors: the file ended "
                                      "early. Download it again to replace its files."));
    EXPECT_TRUE(SpeechRouting::damagedText(QStringLiteral("Its weights are damaged."))
                    .contains(QStringLiteral("damaged. Download")));
    // KB-Whisper's damaged copy is told the same way, with its own name.
    const QString whisperFailure = SpeechRouting::damagedText(QStringLiteral("Its weights compute no numbers."), QStringLiteral("KB-Whisper small"));
    EXPECT_EQ(whisperFailure, QStringLiteral("KB-Whisper small is damaged and can't be loaded: Its weights compute no numbers. "
                                             "Download it again to replace its files."));
    // The first case still has an engine for Swedish and only loses quality. In the second nothing
    // is left to run, so the title names the damage and the body says dictation won't start.
    const struct {
        const char *name;
        Situation situation;
        QString title;
        QString bodyEnd;
    } whisperCases[] = {
        {"Swedish on Parakeet meanwhile", {{sv, en}, true, false}, kOnParakeet,
         "is Sorvin's Swedish model, but the copy on this computer is damaged."},
        {"Swedish alone, nothing else to run it", {{sv}, false, false}, "KB-Whisper small is damaged",
         "Dictation won't start until the copy on this computer is downloaded again."},
    };
    for (const auto &c : whisperCases) {
        SCOPED_TRACE(c.name);
        SpeechRoutingInputs in = inputs(c.situation);
        // Damage and failures are looked up by the same asset id, so both entries must use it.
        in.damaged = {SpeechAsset::kbWhisper().id()};
        in.failures = {{SpeechAsset::kbWhisper().id(), whisperFailure}};
        const SpeechRouting r = SpeechRouting::make(in);
        ASSERT_TRUE(r.block);
        EXPECT_EQ(r.block->title, c.title);
        EXPECT_TRUE(r.block->body.endsWith(c.bodyEnd)) << r.block->body.toStdString();
        EXPECT_FALSE(r.block->body.contains(QStringLiteral("downloaded yet")));
        EXPECT_TRUE(r.block->downloadButton && r.block->downloadButton->startsWith(QStringLiteral("Download KB-Whisper small again")));
        EXPECT_EQ(r.block->failures, QStringList{whisperFailure});
    }
    // Beside a model that truly is not there, the button fetches both, as before.
    SpeechRoutingInputs both = inputs({{sv, en}});
    // With one model damaged and another absent, "again" would be wrong for the second, so the
    // plain title for two models is expected.
    both.damaged = {SpeechAsset::parakeet().id()};
    EXPECT_EQ(SpeechRouting::make(both).block->downloadButton, QStringLiteral("Download Parakeet and KB-Whisper small — ≈ 3.5 GB"));
}

TEST(SpeechRouting, AModelThePackageManagerInstallsIsNamedInsteadOfADownloadButton)
{
    SpeechRoutingInputs in = inputs({{en}});
    // Must be the locale that inputs() passes as the preferred one, or the hint would be filed
    // under another model's id.
    const QString id = SpeechAsset::systemEngine(SpeechLocale(QStringLiteral("en-US"))).id();
    // The Parakeet entry is a decoy. It must not show up here, nor replace the button in the
    // second half, where Parakeet really is missing.
    in.installHints = {{id, "install the package pocketsphinx-en-us (sudo apt install pocketsphinx-en-us)"},
                       {"parakeet", "not a package"}};
    const SpeechRouting r = SpeechRouting::make(in);
    ASSERT_TRUE(r.block);
    EXPECT_EQ(r.block->title, kPackageMissing);
    EXPECT_EQ(r.block->body, QStringLiteral("Dictation won't start until the package with Pocketsphinx's English model is installed."));
    EXPECT_FALSE(r.block->downloadButton) << "a download of it can only fail";
    // The hint is made into a sentence: its first letter is raised and a full stop is added.
    EXPECT_EQ(r.block->installHint,
              QStringLiteral("Install the package pocketsphinx-en-us (sudo apt install pocketsphinx-en-us)."));

    // Models that are downloaded keep their button.
    SpeechRoutingInputs swedish = inputs({{sv, en}});
    swedish.installHints = in.installHints;
    const SpeechRouting both = SpeechRouting::make(swedish);
    ASSERT_TRUE(both.block);
    EXPECT_EQ(both.block->downloadButton, QStringLiteral("Download Parakeet and KB-Whisper small — ≈ 3.5 GB"));
    EXPECT_FALSE(both.block->installHint);
}

TEST(SpeechRouting, DownloadButtonTitles)
{
    const SpeechAsset p = SpeechAsset::parakeet(), k = SpeechAsset::kbWhisper(),
                      system = SpeechAsset::systemEngine(SpeechLocale(QStringLiteral("en-GB")));
    // The models are named in the order given. One model has its size in brackets, several have
    // the sum after a dash, and a list that includes the system engine's model shows no size,
    // since a sum without it would be too low.
    const std::vector<std::pair<std::vector<SpeechAsset>, QString>> cases = {
        {{p}, "Download Parakeet (≈ 2.5 GB)"},
        {{k}, "Download KB-Whisper small (≈ 1.0 GB)"},
        {{system}, "Download Pocketsphinx's English model"},
        {{p, k}, "Download Parakeet and KB-Whisper small — ≈ 3.5 GB"},
        {{system, p}, "Download Pocketsphinx's English model and Parakeet"},  // no size with the system model in it
        {{p, k, system}, "Download Parakeet, KB-Whisper small and Pocketsphinx's English model"},
    };
    for (const auto &[missing, title] : cases)
        EXPECT_EQ(SpeechRouting::downloadButtonTitle(missing), title);
}

TEST(EnglishVariant, InstalledEnglishLocalesNamedInTheUsersLanguage)
{
    // The Swedish locale has to be left out and the order kept, which puts en-GB at index 1 of the
    // options.
    const std::vector<SpeechLocale> installed{SpeechLocale(QStringLiteral("en-US")), SpeechLocale(QStringLiteral("en-GB")),
                                              SpeechLocale(QStringLiteral("sv-SE")), SpeechLocale(QStringLiteral("en-IN"))};
    // Knows no name for en-IN on purpose: an empty name makes the option fall back to its
    // identifier.
    const auto names = [](const QString &id) {
        return id == QLatin1String("en-US") ? QStringLiteral("English (United States)")
             : id == QLatin1String("en-GB") ? QStringLiteral("English (United Kingdom)")
                                            : QString();
    };
    // The chosen locale is written with an underscore here and still has to match the installed
    // en-GB.
    const EnglishVariant v = EnglishVariant::make(installed, QStringLiteral("en_GB"), std::nullopt, names);
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ(v.options, (std::vector<EnglishVariant::Option>{{"en-US", "English (United States)"},
                                                              {"en-GB", "English (United Kingdom)"},
                                                              {"en-IN", "en-IN"}}));
    EXPECT_EQ(v.selected, 1u);
    EXPECT_TRUE(v.isEnabled());

    // Without an English locale there is nothing to choose, so the variant is disabled and has no
    // selection, but the error still gets through to be shown.
    const EnglishVariant none = EnglishVariant::make({SpeechLocale(QStringLiteral("sv-SE"))}, QStringLiteral("en-US"),
                                                     QStringLiteral("Could not download"), names);
    EXPECT_FALSE(none.isEnabled());
    EXPECT_FALSE(none.selected);
    EXPECT_EQ(none.error, QStringLiteral("Could not download"));
}
