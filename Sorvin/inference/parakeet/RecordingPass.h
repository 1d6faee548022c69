#pragma once

#include "inference/parakeet/MelFrontEnd.h"
#include "inference/parakeet/ParakeetModel.h"
#include "inference/parakeet/TdtDecoder.h"
#include "inference/parakeet/WindowPlan.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace sorvin::inference::parakeet {

// The recognition of one recording from its log-mel frames (not normalised) to its tokens, as
// the frames come: each window of the plan is encoded with the features normalised over the
// recording up to the window's end, and its kept frames go to the decoder. Whether the frames
// come all at once or a few at a time, the windows, their inputs and so the tokens are the same.
// Frames no window needs any more are dropped, and so are encoder frames once decoded. A regular
// window is encoded as soon as its frames are whole and decoded once the recording is known to
// keep it (WindowPlan's settle frames later); the end drops one it does not keep.
class RecordingPass {
public:
    // Called before each window is encoded, with its index.
    using WindowObserver = std::function<void(int64_t)>;

    // The model must outlive the pass.
    RecordingPass(const ParakeetModel &model, const WindowPlan &plan, DecoderState state);

    // The recording's next frames, [count][features], in order.
    void addFrames(const float *frames, int64_t count);
    // Encodes and decodes every regular window the frames so far hold. False when `stop` was set.
    bool encodeReady(const std::atomic<bool> *stop = nullptr, const WindowObserver &observer = {});
    // No frames follow: encodes what remains and decodes to the end. False when `stop` was set.
    bool finish(const std::atomic<bool> *stop = nullptr, const WindowObserver &observer = {});

    int64_t windowsEncoded() const { return m_windowsEncoded; }
    const std::vector<TokenTiming> &tokens() const { return m_decoder.tokens(); }
    bool computedNotNumbers() const { return m_decoder.computedNotNumbers(); }
    const DecoderState &state() const { return m_decoder.state(); }

private:
    // Encodes a window; its kept frames wait for decoding.
    bool encode(const EncoderWindow &window, int64_t melEnd, const std::atomic<bool> *stop,
                const WindowObserver &observer);
    // Decodes the encoded windows below `windows`.
    void keep(int64_t windows);
    void dropUnneededFrames();

    const ParakeetModel &m_model;
    WindowPlan m_plan;
    int64_t m_factor = 8;
    int m_features = 0;
    FeatureStatistics m_statistics;
    TdtDecoder m_decoder;
    std::vector<float> m_frames;  // [m_firstFrame, m_frameCount)
    int64_t m_firstFrame = 0;
    int64_t m_frameCount = 0;
    int64_t m_nextWindow = 0;   // the next regular window to encode
    int64_t m_kept = 0;         // regular windows decoded
    struct Encoded {
        std::vector<float> projected;  // the kept frames, projected for the decoder
        int64_t frames = 0;
    };
    std::vector<Encoded> m_encoded;  // windows m_kept on, not decoded yet
    int64_t m_windowsEncoded = 0;
};

}  // namespace sorvin::inference::parakeet
