#include "pipeline/InPlaceRewriter.h"
#include "support/FakeAccessibility.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;
using InPlaceRewriter::SkipReason;

namespace {

constexpr ProcessId kPid = 77;

// An editor in front whose focused field holds a pasted text.
struct Scene {
    void setField(const QString &value, const QString &pasted)
    {
        field = FakeElement::textField(kPid, value);
        app = accessibility.addApp(kPid, field);
        workspace.front = RunningApp{kPid, QStringLiteral("org.example.Editor"), QStringLiteral("Editor")};
        anchor = InPlaceRewriter::PasteAnchor{kPid, field, pasted, ToneCategory::document};
    }
    std::optional<SkipReason> rewrite(const QString &heard, const QString &replacement)
    {
        return InPlaceRewriter::rewrite(heard, replacement, anchor, accessibility, workspace);
    }

    FakeAccessibility accessibility;
    FakeWorkspace workspace;
    std::shared_ptr<FakeElement> field, app;
    InPlaceRewriter::PasteAnchor anchor;
};

class InPlaceRewriterTest : public ::testing::Test, protected Scene {};

}  // namespace

TEST_F(InPlaceRewriterTest, ReplacesTheWordAndPutsTheCaretAfterIt)
{
    LogCapture logs;
    setField(QStringLiteral("Intro. I pushed it to get hub today. Outro"), QStringLiteral("I pushed it to get hub today."));
    EXPECT_EQ(rewrite(QStringLiteral("get hub"), QStringLiteral("GitHub")), std::nullopt);
    EXPECT_EQ(*field->text, QStringLiteral("Intro. I pushed it to GitHub today. Outro"));
    EXPECT_EQ(field->selection, (Utf16Range{28, 0}));
    EXPECT_TRUE(logs.contains(QStringLiteral("rewrote 7 → 6 UTF-16 units at offset 22")));
}

TEST_F(InPlaceRewriterTest, LaterOccurrenceInsideTheSpanOnly)
{
    // "kuber" occurs before the pasted text too; that one is never touched.
    setField(QStringLiteral("kuber notes: run kuber and kuber again"), QStringLiteral("run kuber and kuber again"));
    EXPECT_EQ(rewrite(QStringLiteral("KUBER"), QStringLiteral("kubectl")), std::nullopt);
    EXPECT_EQ(*field->text, QStringLiteral("kuber notes: run kuber and kubectl again"));
}

TEST_F(InPlaceRewriterTest, CountsOffsetsInUtf16Units)
{
    // Characters outside the BMP (two units each) and accents before the match.
    const QString pasted = QStringLiteral("café 😀🎉 sequel light");
    setField(QStringLiteral("👍 ") + pasted, pasted);
    EXPECT_EQ(rewrite(QStringLiteral("sequel"), QStringLiteral("SQL")), std::nullopt);
    EXPECT_EQ(*field->text, QStringLiteral("👍 café 😀🎉 SQL light"));
}

TEST_F(InPlaceRewriterTest, SurrogateNeighboursAreNotLetters)
{
    setField(QStringLiteral("x😀sequel😀"), QStringLiteral("x😀sequel😀"));
    EXPECT_EQ(InPlaceRewriter::wholeWordRange(QStringLiteral("sequel"), {0, field->text->size()}, *field->text),
              (Utf16Range{3, 6}));
}

struct RefusalCase {
    const char *name;
    std::function<void(Scene &t)> script;
    SkipReason reason;
    bool fieldUntouched;
};

class RewriterRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RewriterRefusals, ReportsTheReason)
{
    Scene t;
    t.setField(QStringLiteral("before. send it to get hub now"), QStringLiteral("send it to get hub now"));
    GetParam().script(t);
    const int writesBefore = t.field->writes;
    const QString before = *t.field->text;
    EXPECT_EQ(t.rewrite(QStringLiteral("get hub"), QStringLiteral("GitHub")), GetParam().reason);
    if (GetParam().fieldUntouched) {
        EXPECT_EQ(t.field->writes, writesBefore);
        EXPECT_EQ(*t.field->text, before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriterRefusals,
    ::testing::Values(
        RefusalCase{"secureInput",
                    [](auto &t) { t.accessibility.secureInput = true; }, SkipReason::secureInput, true},
        RefusalCase{"terminal", [](auto &t) { t.anchor.tone = ToneCategory::terminal; }, SkipReason::terminalTone, true},
        RefusalCase{"noFrontApp", [](auto &t) { t.workspace.front.reset(); }, SkipReason::appChanged, true},
        RefusalCase{"otherApp", [](auto &t) { t.workspace.front->pid = 99; }, SkipReason::appChanged, true},
        RefusalCase{"focusMoved",
                    [](auto &t) { t.app->focused = FakeElement::textField(kPid, *t.field->text); },
                    SkipReason::focusChanged, true},
        RefusalCase{"noFocus", [](auto &t) { t.app->focused = nullptr; }, SkipReason::focusChanged, true},
        RefusalCase{"noValue", [](auto &t) { t.field->text.reset(); }, SkipReason::noValue, true},
        RefusalCase{"userEdited",
                    [](auto &t) { *t.field->text = QStringLiteral("before. send it to GitHub now"); },
                    SkipReason::spanNotFound, true},
        RefusalCase{"onlyInsideLongerWord",
                    [](auto &t) {
                        *t.field->text = QStringLiteral("send it to get hubs now");
                        t.anchor.pastedText = *t.field->text;
                    },
                    SkipReason::spanNotFound, true},
        RefusalCase{"rangeNotSettable", [](auto &t) { t.field->rangeSettable = false; }, SkipReason::notSettable, true},
        RefusalCase{"textSettableUnknown", [](auto &t) { t.field->textSettable.reset(); }, SkipReason::notSettable, true},
        RefusalCase{"writeFails", [](auto &t) { t.field->failTextWrite = true; }, SkipReason::writeFailed, false},
        RefusalCase{"readOnlyField", [](auto &t) { t.field->ignoresWrites = true; }, SkipReason::verificationFailed,
                    false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(WholeWordRange, SearchesBackwardsForWholeWords)
{
    const QString value = QStringLiteral("cat concat cat5 cats cat.");
    const Utf16Range all{0, value.size()};
    EXPECT_EQ(InPlaceRewriter::wholeWordRange(QStringLiteral("cat"), all, value), (Utf16Range{21, 3}));
    EXPECT_EQ(InPlaceRewriter::wholeWordRange(QStringLiteral("CAT"), {0, 20}, value), (Utf16Range{0, 3}));
    EXPECT_EQ(InPlaceRewriter::wholeWordRange(QStringLiteral("cat"), {4, 16}, value), std::nullopt);
    EXPECT_EQ(InPlaceRewriter::wholeWordRange(QString(), all, value), std::nullopt);
}
