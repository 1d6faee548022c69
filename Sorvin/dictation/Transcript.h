#pragma once

// What every speech engine hands back, and the engine interface the dictation controller drives.

#include "dictation/ToneCategory.h"
#include "platform/AudioBuffer.h"
#include "platform/Task.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace sorvin {

struct TimedWord {
    QString text;
    double start = 0;
    double end = 0;
    double gapAfter = 0;  // silence before the next word, filled in by the word-gap measurement

    bool operator==(const TimedWord &) const = default;
};

// A half-open range of word indexes [lower, upper).
struct WordRange {
    int lower = 0;
    int upper = 0;
    bool contains(int i) const { return i >= lower && i < upper; }
    bool operator==(const WordRange &) const = default;
};

double median(std::vector<double> values);

struct ProsodyMarks {
    std::vector<int> breakAfterSentence;  // 1-based sentence ordinals, ascending
    double medianGap = 0;
    int rejectedSites = 0;

    bool operator==(const ProsodyMarks &) const = default;

    static ProsodyMarks detect(const std::vector<TimedWord> &words, const std::vector<WordRange> &protectedRanges);

    // The text to paste and the number of breaks that count as applied.
    std::pair<QString, int> applyParagraphBreaks(const QString &finalText, const QString &rawText,
                                                 bool structureFromPauses, ToneCategory tone) const;
};

struct Transcript {
    QString text;
    std::vector<TimedWord> words;
    ProsodyMarks marks;
    std::optional<QString> languageCode;
    // Set when recognition failed, with the service's words for it; the text is then empty.
    // Nothing heard and a failure look alike otherwise, and only a failure is worth a notice.
    std::optional<QString> failure;

    static Transcript empty() { return {}; }
    static Transcript failed(QString why)
    {
        Transcript t;
        t.failure = std::move(why);
        return t;
    }
};

// One engine object serves one dictation. The controller compares engines by identity.
class SpeechToTextEngine {
public:
    using BufferHandler = std::function<void(const AudioBuffer &)>;  // called on the audio thread

    virtual ~SpeechToTextEngine() = default;

    // May throw SpeechError (or CancellationError when the dictation was abandoned).
    virtual Task<void> prepare(QString localeIdentifier) = 0;
    // Read only after prepare succeeded; nullopt when the engine has no format.
    virtual std::optional<AudioFormat> audioFormat() const = 0;
    // Empty when the engine cannot take audio.
    virtual BufferHandler makeBufferHandler() = 0;
    // Never throws: the empty transcript means nothing was heard, a failed one that recognition
    // failed.
    virtual Task<Transcript> finish() = 0;
    // Instead of finish; safe on an engine that was never prepared.
    virtual Task<void> cancel() = 0;
    // While recording: `settled` gets, on the main thread, the start of the transcript that later
    // audio will not change, each time it grows (until finish or cancel): its text, and its timed
    // words with the pauses after them as far as the recording so far tells (none where the engine
    // has no timings). Never called by an engine that cannot tell.
    virtual void observeSettledText(std::function<void(const Transcript &)> settled) { (void)settled; }
};

}  // namespace sorvin
