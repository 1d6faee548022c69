#pragma once

#include "inference/parakeet/MelFrontEnd.h"
#include "inference/parakeet/ParakeetModel.h"
#include "inference/parakeet/RecordingPass.h"
#include "platform/Result.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sorvin::inference::parakeet {

struct TranscriptionResult;
struct TranscriberConfiguration;

// The transcription of a recording while it is being made. Samples are handed over as they
// arrive; a thread of the stream's own turns them into feature frames and encodes and decodes
// each window as soon as the recording holds it, so that finishing leaves only the last window
// and the decoding of its frames. The result is that of Transcriber::transcribe over the same
// samples with the same configuration and state.
class TranscriptionStream {
public:
    using WindowObserver = RecordingPass::WindowObserver;

    // The worker starts at once. `observer` is called on it before each window.
    TranscriptionStream(std::shared_ptr<const ParakeetModel> model, const TranscriberConfiguration &configuration,
                        DecoderState state, WindowObserver observer = {});
    // Cancels.
    ~TranscriptionStream();
    TranscriptionStream(const TranscriptionStream &) = delete;
    TranscriptionStream &operator=(const TranscriptionStream &) = delete;

    // Any thread; copies the samples and never waits for the model. Ignored once finishing began.
    void append(const float *samples, int64_t count);
    // Waits for the rest of the work: the text and tokens of every sample appended, and the
    // decoder's state as decoding left it. Fails when cancelled or given samples that are not
    // numbers. Once.
    Result<TranscriptionResult> finish(DecoderState &state);
    // Drops the work. Returns once none runs: the worker stops between two encoder layers. From
    // the worker itself (an observer) it only asks, and the worker stops when the observer returns.
    void cancel();
    // Returns once the worker has done all it can with the samples appended so far.
    void waitUntilIdle();

    // What the windows encoded so far say; any thread.
    std::string textSoFar() const;
    // The same with the timings of its tokens, which the final result begins with; any thread.
    TranscriptionResult resultSoFar() const;
    // Called on the worker each time textSoFar has grown; any thread may set it.
    void setTextObserver(std::function<void()> observer);
    int64_t windowsEncoded() const { return m_windowsEncoded.load(); }

private:
    void run();
    void take(const std::vector<float> &samples);
    void makeFrames(int64_t frames);
    void publishText();

    std::shared_ptr<const ParakeetModel> m_model;
    MelFrontEnd m_frontEnd;
    MelFrontEnd::Scratch m_scratch;
    RecordingPass m_pass;
    WindowObserver m_observer;

    // The worker's own: pre-emphasised samples, padded in front, from the first one the next
    // frame reads.
    std::vector<float> m_padded;
    int64_t m_paddedStart = 0;  // padded position of m_padded[0]
    int64_t m_received = 0;
    float m_previous = 0.0f;
    int64_t m_framesMade = 0;
    std::vector<float> m_frameRow;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake, m_settled;
    std::vector<float> m_incoming;
    bool m_finishing = false, m_busy = false, m_done = false, m_notNumbers = false;
    std::atomic<bool> m_cancelled{false};
    std::atomic<int64_t> m_windowsEncoded{0};
    std::string m_text;
    std::vector<TokenTiming> m_tokens;  // of m_text
    std::function<void()> m_textObserver;
    std::mutex m_joinMutex;
    std::thread m_worker;
};

}  // namespace sorvin::inference::parakeet
