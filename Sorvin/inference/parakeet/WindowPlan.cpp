#include "inference/parakeet/WindowPlan.h"

#include <algorithm>

namespace sorvin::inference::parakeet {

WindowPlan::WindowPlan(int64_t core, int64_t left, int64_t right, int64_t settle)
    : m_core(std::max<int64_t>(1, core)),
      m_left(std::max<int64_t>(0, left)),
      m_right(std::max<int64_t>(0, right)),
      m_settle(std::max<int64_t>(0, settle))
{
}

int64_t WindowPlan::regularCount(int64_t wholeFrames) const
{
    return encodableCount(wholeFrames - m_settle);
}

int64_t WindowPlan::encodableCount(int64_t wholeFrames) const
{
    const int64_t span = m_core + m_right;
    return wholeFrames < span ? 0 : (wholeFrames - span) / m_core + 1;
}

EncoderWindow WindowPlan::regular(int64_t k) const
{
    const int64_t a = k * m_core;
    return EncoderWindow{std::max<int64_t>(0, a - m_left), a, a + m_core, a + m_core + m_right};
}

EncoderWindow WindowPlan::last(int64_t regularWindows, int64_t frames) const
{
    const int64_t a = regularWindows * m_core;
    return EncoderWindow{std::max<int64_t>(0, a - m_left), a, std::max(a, frames), std::max(a, frames)};
}

std::vector<EncoderWindow> WindowPlan::windows(int64_t wholeFrames, int64_t frames) const
{
    std::vector<EncoderWindow> all;
    const int64_t count = regularCount(wholeFrames);
    for (int64_t k = 0; k < count; ++k)
        all.push_back(regular(k));
    if (const EncoderWindow tail = last(count, frames); tail.coreEnd > tail.coreBegin)
        all.push_back(tail);
    return all;
}

}  // namespace sorvin::inference::parakeet
