#include "speech/TranscriptFilter.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace sorvin;

TEST(TranscriptFilter, KeepsOnlyWhatMayBePasted)
{
    const struct {
        const char *name;
        QString given;
        QString pasted;
    } cases[] = {
        {"plain text", QStringLiteral("Hello there, how are you?"), QStringLiteral("Hello there, how are you?")},
        {"line breaks and tabs stay", QStringLiteral("one\n\ttwo"), QStringLiteral("one\n\ttwo")},
        {"end of transmission", QStringLiteral("hello\u0004\u0004 there"), QStringLiteral("hello there")},
        {"escape and bell", QStringLiteral("\u001B[2Jrm\u0007 -rf"), QStringLiteral("[2Jrm -rf")},
        {"delete and a C1 control", QStringLiteral("ok\u007F\u0085ay"), QStringLiteral("okay")},
        {"carriage return that would run a line", QStringLiteral("ls\rwhoami"), QStringLiteral("ls\nwhoami")},
        {"a carriage return before a line break", QStringLiteral("one\r\ntwo"), QStringLiteral("one\ntwo")},
        {"steering tokens", QStringLiteral("<|sv|><|transcribe|>Hej då<|endoftext|>"), QStringLiteral("Hej då")},
        {"a token between words", QStringLiteral("hello<|0.00|>there <unk> friend"),
         QStringLiteral("hello there friend")},
        {"pieces for padding and ends", QStringLiteral("<s>yes</s> <pad><blank><mask>"), QStringLiteral("yes")},
        {"angle brackets that are words", QStringLiteral("a <b> c and x<y"), QStringLiteral("a <b> c and x<y")},
        {"emoji with a joiner", QStringLiteral("ok \U0001F469\u200D\U0001F4BB"), QStringLiteral("ok \U0001F469\u200D\U0001F4BB")},
        {"nothing but controls", QString(224, QChar(0x0004)), QString()},
    };
    for (const auto &row : cases)
        EXPECT_EQ(TranscriptFilter::pasteableText(row.given), row.pasted) << row.name;
}

TEST(TranscriptFilter, FiltersTheTimedWordsAndFailsATranscriptOfNothingElse)
{
    test::LogCapture logs;
    Transcript t;
    t.text = QStringLiteral("hello <unk> there\u0004");
    t.words = {{"hello", 0, 0.4, 0.1}, {"<unk>", 0.5, 0.6, 0}, {QStringLiteral("there\u0004"), 0.7, 1.0, 0}};
    t.languageCode = QStringLiteral("en");
    const Transcript kept = TranscriptFilter::filtered(t);
    EXPECT_EQ(kept.text, QStringLiteral("hello there"));
    EXPECT_EQ(kept.words, (std::vector<TimedWord>{{"hello", 0, 0.4, 0.1}, {"there", 0.7, 1.0, 0}}));
    EXPECT_EQ(kept.languageCode, QStringLiteral("en"));
    EXPECT_FALSE(kept.failure);

    Transcript broken;
    broken.text = QString(224, QChar(0x0004));
    const Transcript failed = TranscriptFilter::filtered(broken);
    EXPECT_TRUE(failed.text.isEmpty());
    EXPECT_EQ(failed.failure, TranscriptFilter::unreadableNotice());
    EXPECT_TRUE(logs.contains(QStringLiteral("the speech engine's text held 224 characters that are control characters or special tokens")))
        << logs.messages().join(u'\n').toStdString();

    // Nothing heard stays nothing heard, and an engine's own failure keeps its words.
    EXPECT_FALSE(TranscriptFilter::filtered(Transcript::empty()).failure);
    EXPECT_EQ(TranscriptFilter::filtered(Transcript::failed("the model broke")).failure, QStringLiteral("the model broke"));
}
