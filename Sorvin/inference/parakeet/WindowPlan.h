#pragma once

#include <cstdint>
#include <vector>

namespace sorvin::inference::parakeet {

// A stretch of encoder frames encoded on its own: the frames [begin, end) are seen, the frames
// [coreBegin, coreEnd) are kept.
struct EncoderWindow {
    int64_t begin = 0;
    int64_t coreBegin = 0;
    int64_t coreEnd = 0;
    int64_t end = 0;

    bool operator==(const EncoderWindow &) const = default;
};

// How a recording is cut into encoder windows. Regular window k keeps the frames
// [k * core, (k + 1) * core) and sees `left` frames before them and `right` after. A recording
// has every regular window whose frames it holds whole (all their feature frames) and `settle`
// frames more; one last window keeps the frames after them, to the end, seeing `left` frames
// before. A regular window is therefore the same for every recording long enough to hold it, and
// can be encoded while the recording is still being made; only the last one waits for its end.
// Encoded as soon as its frames are whole, a regular window has `settle` frames of time to be
// done before the recording may end: the end then leaves one window, which keeps from `right +
// settle` up to `core + right + settle` frames.
class WindowPlan {
public:
    WindowPlan(int64_t core, int64_t left, int64_t right, int64_t settle = 0);

    int64_t core() const { return m_core; }
    int64_t left() const { return m_left; }
    int64_t right() const { return m_right; }
    int64_t settle() const { return m_settle; }

    // Regular windows of a recording that holds `wholeFrames` encoder frames whole.
    int64_t regularCount(int64_t wholeFrames) const;
    // Regular windows whose frames are whole: those of a recording that goes on long enough.
    int64_t encodableCount(int64_t wholeFrames) const;
    EncoderWindow regular(int64_t k) const;
    // The window after `regularWindows` regular ones, to the recording's `frames` encoder frames;
    // its core is empty when they keep every frame.
    EncoderWindow last(int64_t regularWindows, int64_t frames) const;
    // Every window of a recording, in order; none for no frames.
    std::vector<EncoderWindow> windows(int64_t wholeFrames, int64_t frames) const;

private:
    int64_t m_core, m_left, m_right, m_settle;
};

}  // namespace sorvin::inference::parakeet
