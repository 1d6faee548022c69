/*
 * Checks how timed tokens become text, in two ways: a parameterised table compares merged words
 * and their times, and two plain tests compare the joined string. Both build their input through
 * one helper and expect tokens such as "<unk>" to leave no trace.
 */
#include "inference/parakeet/Transcriber.h"

#include <gtest/gtest.h>

namespace sorvin::inference::parakeet {

// GoogleTest finds this by argument-dependent lookup, so it must stay outside the unnamed
// namespace below; failures then show text and times.
void PrintTo(const MergedWord &w, std::ostream *os)
{
    *os << "{" << w.text << " " << w.start << "-" << w.end << "}";
}

namespace {

struct MergeCase {
    const char *what;
    std::vector<TokenTiming> tokens;
    std::vector<MergedWord> words;
};

TokenTiming tok(const std::string &text, double start, double end)
{
    // The second and last fields are the same for every token, so cases differ only in text and
    // times.
    return TokenTiming{text, 0, start, end, 1.0f};
}

class TokenMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(TokenMerge, FollowsTheWordContract)
{
    // Times compare exactly: a word must take its first token's start and its last token's end
    // unchanged.
    EXPECT_EQ(mergeTokenTimings(GetParam().tokens), GetParam().words) << GetParam().what;
}

const std::string W = "\xE2\x96\x81";  // U+2581

// Skipped tokens neither end a word nor lengthen it: "ok" (0-1) and "ay" (4-5) join across three
// of them into "okay", 0-5.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenMerge,
    ::testing::Values(
        MergeCase{"marker starts words, others continue",
                  {tok(W + "hel", 0.0, 0.1), tok("lo", 0.1, 0.2), tok(W + "world", 0.3, 0.5), tok(".", 0.5, 0.6)},
                  {{"hello", 0.0, 0.2}, {"world.", 0.3, 0.6}}},
        MergeCase{"a space starts a word too", {tok(" a", 0, 1), tok(" b", 1, 2)}, {{"a", 0, 1}, {"b", 1, 2}}},
        MergeCase{"continuation without a word starts one", {tok("ing", 0.2, 0.3), tok("s", 0.3, 0.4)},
                  {{"ings", 0.2, 0.4}}},
        MergeCase{"blank, pad and empty tokens are skipped",
                  {tok(W + "ok", 0, 1), tok("<blank>", 1, 2), tok("", 2, 3), tok("<pad>", 3, 4), tok("ay", 4, 5)},
                  {{"okay", 0, 5}}},
        MergeCase{"a lone marker makes an empty word, dropped", {tok(W, 0, 1), tok(W + "x", 1, 2)}, {{"x", 1, 2}}},
        MergeCase{"words are trimmed", {tok(W + " hi ", 0, 1)}, {{"hi", 0, 1}}},
        MergeCase{"punctuation-only words are kept", {tok(W + "a", 0, 1), tok(W + "-", 1, 2)},
                  {{"a", 0, 1}, {"-", 1, 2}}},
        MergeCase{"unknown and steering tokens are never words",
                  {tok("<unk>", 0, 1), tok(W + "<unk>", 1, 2), tok(W + "hi", 2, 3), tok("<|endoftext|>", 3, 4),
                   tok(W + "<|en|>", 4, 5), tok("<s>", 5, 6)},
                  {{"hi", 2, 3}}},
        MergeCase{"nothing in, nothing out", {}, {}}));

TEST(TokenText, JoinsPiecesAndReadsMarkersAsSpaces)
{
    // The first marker's space is trimmed, hence no leading blank.
    EXPECT_EQ(tokensToText({tok(W + "Hej", 0, 1), tok(W + "på", 1, 2), tok("!", 2, 3)}), "Hej på!");
    EXPECT_EQ(tokensToText({}), "");
}

// A model gone wrong gives "<unk>" at every frame: that is no text, and neither are its tags.
TEST(TokenText, LeavesOutUnknownAndSteeringTokens)
{
    EXPECT_EQ(tokensToText({tok("<unk>", 0, 1), tok(W + "<unk>", 1, 2), tok("<|nospeech|>", 2, 3)}), "");
    // Angle brackets alone don't exclude a token: "<b>" is kept as text.
    EXPECT_EQ(tokensToText({tok(W + "a", 0, 1), tok("<unk>", 1, 2), tok(W + "<b>", 2, 3)}), "a <b>");
}

}  // namespace
}  // namespace sorvin::inference::parakeet
