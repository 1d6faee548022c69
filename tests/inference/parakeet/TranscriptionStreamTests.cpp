// Transcription while the recording is made: the same result as one pass over the whole of it.
#include "TinyParakeet.h"

#include "inference/parakeet/TranscriptionStream.h"

namespace sorvin::inference::parakeet {
namespace {

// Windows of 4 encoder frames with 2 before and 3 after, kept by recordings that go on for 2 more:
// the fixture's recordings hold many.
const TranscriberConfiguration kSmallWindows{16000, 4, 2, 3, 2};

// Samples after which regular window k is complete: its last feature frame no longer reaches
// past the recording.
int64_t windowCompleteAt(int64_t k, int64_t framesMore = 0)
{
    const int64_t end = 4 * k + 4 + 3 + framesMore;
    return (8 * end - 1) * 160 + 256;
}

// Samples after which a recording keeps regular window k.
int64_t windowKeptAt(int64_t k)
{
    return windowCompleteAt(k, 2);
}

struct Streamed {
    Result<TranscriptionResult> result = Error::make(QStringLiteral("not run"), QStringLiteral("test"));
    DecoderState state;
    int64_t windowsBeforeTheEnd = 0;
    std::string textBeforeTheEnd;
    TranscriptionResult soFar;
};

class StreamedParakeet : public TinyParakeet {
protected:
    void SetUp() override { ASSERT_TRUE(m_transcriber.initialize(s_model).ok()); }

    DecoderState freshState() { return m_transcriber.makeDecoderState(2).value(); }

    // Hands the samples over `piece` at a time, letting the worker catch up after each.
    Streamed stream(const std::vector<float> &samples, std::size_t piece)
    {
        Streamed s;
        auto stream = m_transcriber.startStream(freshState());
        if (!stream.ok())
            return s;
        for (std::size_t at = 0; at < samples.size(); at += piece) {
            stream.value()->append(samples.data() + at, int64_t(std::min(piece, samples.size() - at)));
            stream.value()->waitUntilIdle();
        }
        s.windowsBeforeTheEnd = stream.value()->windowsEncoded();
        s.textBeforeTheEnd = stream.value()->textSoFar();
        s.soFar = stream.value()->resultSoFar();
        s.result = stream.value()->finish(s.state);
        return s;
    }

    Transcriber m_transcriber{kSmallWindows};
};

TEST_F(StreamedParakeet, AStreamGivesTheTranscriptOfOnePassWhereverTheRecordingEnds)
{
    const std::vector<float> audio = tensor("long_audio");
    struct Case {
        const char *what;
        int64_t samples;
        std::size_t piece;
    };
    const Case cases[] = {
        {"just before a window is complete", windowCompleteAt(3) - 1, 1123},
        {"as a window is complete", windowCompleteAt(3), 1123},
        {"just after a window is complete", windowCompleteAt(3) + 1, 1123},
        {"just before a complete window is kept", windowKeptAt(3) - 1, 1123},
        {"as a complete window is kept", windowKeptAt(3), 1123},
        {"on a whole encoder frame", (8 * 40 - 1) * 160, 1600},
        {"one sample past a whole encoder frame", (8 * 40 - 1) * 160 + 1, 1600},
        {"shorter than one window", 4800, 333},
        {"a few samples", 159, 50},
        {"the whole recording, in one piece", int64_t(audio.size()), audio.size()},
        {"the whole recording, a sample at a time", int64_t(audio.size()), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> samples(audio.begin(), audio.begin() + c.samples);
        DecoderState state = freshState();
        const auto onePass = m_transcriber.transcribe(samples, state);
        ASSERT_TRUE(onePass.ok());
        const Streamed streamed = stream(samples, c.piece);
        ASSERT_TRUE(streamed.result.ok()) << streamed.result.error().description.toStdString();

        const TranscriptionResult &a = onePass.value(), &b = streamed.result.value();
        EXPECT_EQ(b.text, a.text);
        ASSERT_EQ(b.tokenTimings->size(), a.tokenTimings->size());
        for (std::size_t i = 0; i < a.tokenTimings->size(); ++i) {
            const TokenTiming &x = (*a.tokenTimings)[i], &y = (*b.tokenTimings)[i];
            EXPECT_EQ(y.tokenId, x.tokenId) << i;
            EXPECT_EQ(y.startTime, x.startTime) << i;
            EXPECT_EQ(y.endTime, x.endTime) << i;
            EXPECT_EQ(y.confidence, x.confidence) << i;
        }
        EXPECT_EQ(streamed.state.h, state.h);
        EXPECT_EQ(streamed.state.c, state.c);
        EXPECT_EQ(streamed.state.lastToken, state.lastToken);

        // The work was done while the samples came, and what it said so far stands.
        const int64_t complete = c.samples >= windowCompleteAt(0) && c.piece < audio.size();
        EXPECT_GE(streamed.windowsBeforeTheEnd, complete);
        EXPECT_EQ(b.text.rfind(streamed.textBeforeTheEnd, 0), 0u) << streamed.textBeforeTheEnd;
        // Its tokens, with their timings, begin the final ones.
        EXPECT_EQ(streamed.soFar.text, streamed.textBeforeTheEnd);
        ASSERT_TRUE(streamed.soFar.tokenTimings);
        const std::vector<TokenTiming> &early = *streamed.soFar.tokenTimings;
        ASSERT_LE(early.size(), a.tokenTimings->size());
        EXPECT_EQ(tokensToText(early), streamed.textBeforeTheEnd);
        for (std::size_t i = 0; i < early.size(); ++i) {
            const TokenTiming &x = (*a.tokenTimings)[i], &y = early[i];
            EXPECT_EQ(y.tokenId, x.tokenId) << i;
            EXPECT_EQ(y.startTime, x.startTime) << i;
            EXPECT_EQ(y.endTime, x.endTime) << i;
        }
    }
}

// The fixture's short recording fits in one window: the stream gives the reference's tokens.
TEST_F(TinyParakeet, AStreamShorterThanOneWindowGivesTheReferenceTranscript)
{
    Transcriber transcriber;
    ASSERT_TRUE(transcriber.initialize(s_model).ok());
    auto stream = transcriber.startStream(transcriber.makeDecoderState(2).value());
    ASSERT_TRUE(stream.ok());
    const std::vector<float> audio = tensor("audio");
    for (std::size_t at = 0; at < audio.size(); at += 4000)
        stream.value()->append(audio.data() + at, int64_t(std::min<std::size_t>(4000, audio.size() - at)));
    DecoderState state;
    const auto result = stream.value()->finish(state);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().text, s_json["text"].get<std::string>());
    expectTokens(*result.value().tokenTimings, s_json["tokens"]);
    EXPECT_EQ(state.lastToken, result.value().tokenTimings->back().tokenId);
}

// A cancel that comes while a window is being encoded stops it there: no later layer of it, no
// later window, and finishing says so.
TEST_F(StreamedParakeet, ACancelInsideAWindowDropsTheRestOfTheWork)
{
    TranscriptionStream *self = nullptr;
    std::vector<int64_t> started;
    auto stream = m_transcriber.startStream(freshState(), [&](int64_t window) {
        started.push_back(window);
        if (window == 1)
            self->cancel();
    });
    ASSERT_TRUE(stream.ok());
    self = stream.value().get();
    const std::vector<float> audio = tensor("long_audio");
    stream.value()->append(audio.data(), int64_t(audio.size()));
    stream.value()->waitUntilIdle();
    EXPECT_EQ(started, (std::vector<int64_t>{0, 1}));

    stream.value()->append(audio.data(), 16000);
    DecoderState state = freshState();
    const auto result = stream.value()->finish(state);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().description.toStdString().find("cancelled"), std::string::npos);
    EXPECT_EQ(started.size(), 2u);
    EXPECT_EQ(state.lastToken, -1);
}

TEST_F(StreamedParakeet, AStreamRefusesWhatOnePassRefuses)
{
    Transcriber idle;
    EXPECT_FALSE(idle.startStream(DecoderState{}).ok());
    EXPECT_FALSE(m_transcriber.startStream(DecoderState{}).ok());

    auto empty = m_transcriber.startStream(freshState());
    ASSERT_TRUE(empty.ok());
    DecoderState state;
    const auto nothing = empty.value()->finish(state);
    ASSERT_TRUE(nothing.ok());
    EXPECT_EQ(nothing.value().text, "");
    EXPECT_TRUE(nothing.value().tokenTimings->empty());

    auto broken = m_transcriber.startStream(freshState());
    ASSERT_TRUE(broken.ok());
    const float samples[] = {0.1f, std::nanf(""), 0.2f};
    broken.value()->append(samples, 3);
    const auto refused = broken.value()->finish(state);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().description.toStdString().find("not numbers"), std::string::npos);
}

}  // namespace
}  // namespace sorvin::inference::parakeet
