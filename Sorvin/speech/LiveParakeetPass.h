#pragma once

#include "dictation/Transcript.h"
#include "dictation/WordGaps.h"
#include "platform/ParakeetSpeechPackage.h"
#include "platform/Task.h"
#include "speech/ParakeetService.h"
#include "speech/SampleAccumulator.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace sorvin {

// The Parakeet pass of one dictation, made while the user speaks: every sample the accumulator
// keeps goes to a stream of the model, so that at the end only the last moments remain. When
// no stream could start, finishing transcribes the whole recording instead, with the same
// result. Main thread.
class LiveParakeetPass {
public:
    LiveParakeetPass(ParakeetService &service, std::shared_ptr<SampleAccumulator> samples);
    // Stops the stream and lets go of the accumulator.
    ~LiveParakeetPass();
    LiveParakeetPass(const LiveParakeetPass &) = delete;
    LiveParakeetPass &operator=(const LiveParakeetPass &) = delete;

    // Starts the stream; does not fail (the model's load is for the caller to await first).
    Task<void> start();
    bool isStreaming() const { return static_cast<bool>(m_stream); }
    // What the stream heard so far (empty without one).
    QString textSoFar() const;
    // `settled` gets the words of the stream's text that no later audio changes (all but the last,
    // which a later window may continue), on the main thread, each time they grow: their text and
    // timed words, with the pauses measured on the recording so far (finishing measures them on
    // all of it, so a pause near the threshold may come out otherwise there).
    void observeSettledText(std::function<void(const Transcript &)> settled);
    // The trimmed text and its timed words; `samples` are the dictation's, taken from the
    // accumulator, and must last until the task ends. Failures propagate.
    Task<std::pair<QString, std::vector<TimedWord>>> finish(const std::vector<float> &samples);
    // Drops the stream's work; returns once none runs.
    Task<void> cancel();

private:
    ParakeetService &m_service;
    std::shared_ptr<SampleAccumulator> m_samples;
    std::shared_ptr<ParakeetStream> m_stream;
    struct Settled {
        std::function<void(const Transcript &)> handler;
        QString last;
    };
    std::shared_ptr<Settled> m_settled = std::make_shared<Settled>();
    // The recording's loudness as it comes, for the settled words' pauses.
    struct Levels {
        std::mutex lock;
        FrameLevelMeter meter;
    };
    std::shared_ptr<Levels> m_levels = std::make_shared<Levels>();
    void watchStream();
};

}  // namespace sorvin
