#pragma once

#include "dictation/Transcript.h"
#include "platform/Task.h"

#include <atomic>
#include <exception>
#include <functional>

namespace sorvin::test {

// A speech engine whose preparation and finish are scripted on the virtual clock.
class ScriptedEngine final : public SpeechToTextEngine {
public:
    double prepareSeconds = 0;
    std::exception_ptr prepareError;
    std::optional<AudioFormat> format = AudioFormat::modelFormat();
    bool offersHandler = true;
    double finishSeconds = 0;
    std::exception_ptr finishError;  // what finish() throws (a model that runs out of memory, say)
    Transcript transcript;
    // Handed to the settled-text observer once preparing is done.
    QString settledText;
    std::vector<TimedWord> settledWords;
    std::function<void(const Transcript &)> settledObserver;

    int prepares = 0, finishes = 0, cancels = 0;
    std::atomic<int> buffers{0};
    QString preparedLocale;

    Task<void> prepare(QString localeIdentifier) override
    {
        ++prepares;
        preparedLocale = localeIdentifier;
        if (prepareSeconds > 0)
            co_await sleepFor(seconds(prepareSeconds));
        if (prepareError)
            std::rethrow_exception(prepareError);
        if (settledObserver && !settledText.isEmpty()) {
            Transcript settled;
            settled.text = settledText;
            settled.words = settledWords;
            settledObserver(settled);
        }
    }
    std::optional<AudioFormat> audioFormat() const override { return format; }
    BufferHandler makeBufferHandler() override
    {
        if (!offersHandler)
            return {};
        return [this](const AudioBuffer &) { ++buffers; };
    }
    Task<Transcript> finish() override
    {
        ++finishes;
        if (finishSeconds > 0)
            co_await sleepFor(seconds(finishSeconds));
        if (finishError)
            std::rethrow_exception(finishError);
        co_return transcript;
    }
    Task<void> cancel() override
    {
        ++cancels;
        co_return;
    }
    void observeSettledText(std::function<void(const Transcript &)> settled) override
    {
        settledObserver = std::move(settled);
    }
};

}  // namespace sorvin::test
