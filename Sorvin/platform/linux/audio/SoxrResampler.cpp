/*
 * Resamples interleaved float audio block by block through one soxr handle. The handle keeps
 * filter history between process() calls, so blocks of one stream must arrive in order and each
 * stream needs its own instance.
 */
#include "platform/linux/audio/SoxrResampler.h"

#include <soxr.h>

#include <cmath>

namespace sorvin {

std::unique_ptr<SoxrResampler> SoxrResampler::create(double inputRate, double outputRate, int channels)
{
    // The negated comparisons also reject NaN rates.
    if (!(inputRate > 0) || !(outputRate > 0) || channels <= 0)
        return nullptr;
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t handle = soxr_create(inputRate, outputRate, static_cast<unsigned>(channels), &error, &io, &quality, nullptr);
    if (error || !handle)
        return nullptr;
    // The constructor is private, which rules out make_unique; from here the object owns the
    // handle.
    return std::unique_ptr<SoxrResampler>(new SoxrResampler(handle, outputRate / inputRate, channels));
}

SoxrResampler::~SoxrResampler() { soxr_delete(m_handle); }

bool SoxrResampler::process(const float *input, std::size_t frames, std::vector<float> &output)
{
    const auto channels = static_cast<std::size_t>(m_channels);
    std::size_t consumed = 0;
    // soxr may take less than all input when the output space runs out; feed until it has all.
    while (consumed < frames) {
        // Estimates the output still due plus some slack: 480 frames from 48000 to 16000 Hz give
        // 160 + 64 = 224 frames of room.
        const auto room = static_cast<std::size_t>(std::ceil(double(frames - consumed) * m_ratio)) + 64;
        const std::size_t start = output.size();
        output.resize(start + room * channels);
        std::size_t inDone = 0, outDone = 0;
        const soxr_error_t error = soxr_process(m_handle, input + consumed * channels, frames - consumed, &inDone,
                                                output.data() + start, room, &outDone);
        // Trims to what soxr wrote, so earlier contents of output stay and new samples are
        // appended without a gap.
        output.resize(start + outDone * channels);
        if (error)
            return false;
        // Without progress on either side the loop would never end.
        if (inDone == 0 && outDone == 0)
            break;
        consumed += inDone;
    }
    return true;
}

void SoxrResampler::install()
{
    Resampler::setFactory([](double in, double out, int channels) -> std::unique_ptr<Resampler> {
        return create(in, out, channels);
    });
}

}  // namespace sorvin
