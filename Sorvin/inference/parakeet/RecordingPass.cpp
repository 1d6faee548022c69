/*
 * Runs a recording through the model window by window. Mel frames collect in m_frames, encode
 * normalises a window's share of them and queues its projected core frames in m_encoded, and keep
 * passes those to the decoder once the plan counts the window as regular. Between encodeReady
 * calls the queue holds windows m_kept up to m_nextWindow, in order. finish comes after the last
 * addFrames.
 */
#include "inference/parakeet/RecordingPass.h"

#include <algorithm>

namespace sorvin::inference::parakeet {

RecordingPass::RecordingPass(const ParakeetModel &model, const WindowPlan &plan, DecoderState state)
    : m_model(model),
      m_plan(plan),
      m_factor(model.config().encoder.subsamplingFactor),
      m_features(model.config().preprocessor.features),
      m_statistics(model.config().preprocessor),
      m_decoder(model, std::move(state))
{
}

void RecordingPass::addFrames(const float *frames, int64_t count)
{
    m_frames.insert(m_frames.end(), frames, frames + count * m_features);
    m_frameCount += count;
}

bool RecordingPass::encodeReady(const std::atomic<bool> *stop, const WindowObserver &observer)
{
    // Only whole groups of m_factor mel frames count: with a factor of 8, 100 mel frames give 12
    // encoder frames and 4 wait for more.
    const int64_t whole = m_frameCount / m_factor;
    keep(m_plan.regularCount(whole));
    const int64_t ready = m_plan.encodableCount(whole);
    for (; m_nextWindow < ready; ++m_nextWindow) {
        const EncoderWindow window = m_plan.regular(m_nextWindow);
        // A stopped window leaves m_nextWindow where it was, so a later call encodes it again.
        if (!encode(window, window.end * m_factor, stop, observer))
            return false;
        keep(m_plan.regularCount(whole));
    }
    return true;
}

bool RecordingPass::finish(const std::atomic<bool> *stop, const WindowObserver &observer)
{
    const int64_t regular = m_plan.regularCount(m_frameCount / m_factor);
    keep(regular);
    for (; m_nextWindow < regular; ++m_nextWindow) {
        const EncoderWindow window = m_plan.regular(m_nextWindow);
        if (!encode(window, window.end * m_factor, stop, observer))
            return false;
        keep(regular);
    }
    // Windows encoded ahead that the recording did not go on to keep: the last one covers them.
    m_encoded.clear();
    m_nextWindow = regular;
    // Unlike the division above, this is the model's own output length for all the mel frames, and
    // the last window is encoded up to m_frameCount, leftovers included.
    const int64_t frames = m_model.config().encoderFrames(m_frameCount);
    const EncoderWindow last = m_plan.last(regular, frames);
    if (last.coreEnd > last.coreBegin) {
        if (!encode(last, m_frameCount, stop, observer))
            return false;
        // The last window is the only one queued here and follows the regular ones, so one more
        // than their count releases it.
        keep(regular + 1);
    }
    return true;
}

void RecordingPass::keep(int64_t windows)
{
    std::size_t taken = 0;
    for (; m_kept < windows && taken < m_encoded.size(); ++m_kept, ++taken) {
        const Encoded &window = m_encoded[taken];
        m_decoder.append(window.projected.data(), window.frames);
        m_decoder.advance();
    }
    m_encoded.erase(m_encoded.begin(), m_encoded.begin() + std::ptrdiff_t(taken));
    if (taken > 0)
        dropUnneededFrames();
}

bool RecordingPass::encode(const EncoderWindow &window, int64_t melEnd, const std::atomic<bool> *stop,
                           const WindowObserver &observer)
{
    if (observer)
        observer(m_windowsEncoded);
    // The features are normalised over the recording as far as this window reaches.
    for (int64_t t = m_statistics.frames(); t < melEnd; ++t)
        m_statistics.add(m_frames.data() + (t - m_firstFrame) * m_features);
    const int64_t melBegin = window.begin * m_factor, rows = melEnd - melBegin;
    std::vector<float> features(static_cast<std::size_t>(rows * m_features));
    m_statistics.normalise(m_frames.data() + (melBegin - m_firstFrame) * m_features, rows, features.data());
    const std::vector<float> encoded = m_model.encode(features.data(), rows, stop);
    // An empty result means the pass was stopped; a stop set just after it discards the result
    // too. The statistics keep the frames already added, and a repeat does not add them twice.
    if (encoded.empty() || (stop && stop->load()))
        return false;

    const int64_t d = m_model.config().encoder.dModel;
    const int64_t kept = window.coreEnd - window.coreBegin;
    // Context frames before the core are skipped: with begin 10 and coreBegin 14, copying starts
    // at row 4.
    m_encoded.push_back(
        Encoded{m_model.projectEncoder(encoded.data() + (window.coreBegin - window.begin) * d, kept), kept});
    ++m_windowsEncoded;
    return true;
}

// A frame may go only when it is both counted in the statistics and before the next window's
// begin. m_firstFrame moves with the erase, since encode subtracts it from absolute frame numbers
// to index m_frames.
void RecordingPass::dropUnneededFrames()
{
    // Later windows, the last one included, begin no earlier than the first regular one not kept.
    const int64_t needed = std::min(m_statistics.frames(), m_plan.regular(m_kept).begin * m_factor);
    if (needed <= m_firstFrame)
        return;
    m_frames.erase(m_frames.begin(), m_frames.begin() + (needed - m_firstFrame) * m_features);
    m_firstFrame = needed;
}

}  // namespace sorvin::inference::parakeet
