// Prints: the cost of converting one capture buffer to the engines' format, against the
// buffer's own duration; pocketsphinx's real-time factor on Debian's recorded clips
// (pocketsphinx-testdata); and the finalisation latency after key-up when the audio arrived in
// real time. Usage: bench_speech [--no-realtime]

#include "platform/MainQueue.h"
#include "platform/linux/system/BootClock.h"
#include "platform/linux/language/PocketSphinxRecognizer.h"
#include "platform/linux/audio/SoxrResampler.h"
#include "speech/SystemTranscriptionEngine.h"
#include "speech/AudioConverter.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace sorvin;
using Steady = std::chrono::steady_clock;

namespace {

const char *kData = "/usr/share/pocketsphinx/test/data";

double msSince(Steady::time_point t) { return std::chrono::duration<double, std::milli>(Steady::now() - t).count(); }

template <class T>
T await(TaskHandle<T> handle)
{
    while (!handle.isDone()) {
        MainQueue::drain();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return handle.task().result();
}

// 16-bit mono PCM from a .raw file or the data chunk of a .wav file.
std::vector<float> readClip(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("RIFF")) {
        const int data = bytes.indexOf("data");
        bytes = data < 0 ? QByteArray() : bytes.mid(data + 8);
    }
    std::vector<float> out(static_cast<size_t>(bytes.size()) / 2);
    const auto *s = reinterpret_cast<const qint16 *>(bytes.constData());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(s[i]) / 32768.0f;
    return out;
}

void benchConversion()
{
    std::printf("capture-to-engine conversion, one 4096-frame buffer to 16 kHz mono float\n");
    std::printf("  %-22s %12s %12s %10s\n", "source", "us/buffer", "buffer ms", "share");
    struct Source {
        const char *name;
        double rate;
        int channels;
    };
    for (const Source &s : {Source{"48 kHz stereo", 48000, 2}, Source{"44.1 kHz stereo", 44100, 2},
                            Source{"48 kHz mono", 48000, 1}, Source{"16 kHz mono (copy)", 16000, 1}}) {
        AudioFormat from;
        from.sampleRate = s.rate;
        from.channels = s.channels;
        BufferConverter converter(from, AudioFormat::modelFormat());
        AudioBuffer buffer;
        buffer.format = from;
        buffer.frameCount = 4096;
        for (int c = 0; c < s.channels; ++c) {
            std::vector<float> plane(4096);
            for (size_t i = 0; i < plane.size(); ++i)
                plane[i] = 0.3f * float(std::sin(0.05 * double(i) + c));
            buffer.planes.push_back(std::move(plane));
        }
        constexpr int kRounds = 2000;
        for (int i = 0; i < 50; ++i)
            (void)converter.convert(buffer);
        const auto t = Steady::now();
        std::int64_t frames = 0;
        for (int i = 0; i < kRounds; ++i) {
            if (auto out = converter.convert(buffer))
                frames += out->frameCount;
        }
        const double us = msSince(t) * 1000.0 / kRounds;
        const double bufferMs = 4096.0 / s.rate * 1000.0;
        std::printf("  %-22s %12.1f %12.2f %9.3f%%   (%lld frames out)\n", s.name, us, bufferMs,
                    us / 10.0 / bufferMs, static_cast<long long>(frames));
    }
}

struct Clip {
    QString file;
    QString reference;
};

std::vector<Clip> clips()
{
    std::vector<Clip> out{{QStringLiteral("goforward.raw"), QStringLiteral("go forward ten meters")},
                          {QStringLiteral("numbers.raw"), {}},
                          {QStringLiteral("something.raw"), {}}};
    QFile t(QString::fromLatin1(kData) + QStringLiteral("/librivox/transcription"));
    if (t.open(QIODevice::ReadOnly)) {
        QTextStream in(&t);
        while (!in.atEnd()) {
            QString line = in.readLine();
            const int open = line.lastIndexOf(QLatin1Char('('));
            if (open < 0)
                continue;
            const QString id = line.mid(open + 1).chopped(1);
            line = line.left(open).remove(QStringLiteral("<s>")).remove(QStringLiteral("</s>")).simplified();
            out.push_back({QStringLiteral("librivox/") + id + QStringLiteral(".wav"), line});
        }
    }
    return out;
}

// Runs one dictation over a clip; `realtime` paces the buffers as a microphone would.
struct Run {
    double prepareMs = 0, feedMs = 0, finishMs = 0, audioMs = 0;
    QString text;
};

Run transcribe(PocketSphinxRecognizer &recognizer, const std::vector<float> &clip, bool realtime)
{
    Run run;
    run.audioMs = double(clip.size()) / 16.0;
    SystemTranscriptionEngine engine(recognizer);
    auto t = Steady::now();
    await(spawn([&] { return engine.prepare("en-US"); }));
    run.prepareMs = msSince(t);
    auto handler = engine.makeBufferHandler();
    constexpr size_t kBuffer = 1365;  // a 4096-frame 48 kHz buffer after conversion
    t = Steady::now();
    for (size_t at = 0; at < clip.size(); at += kBuffer) {
        handler(AudioBuffer::mono({clip.begin() + long(at), clip.begin() + long(std::min(clip.size(), at + kBuffer))}));
        if (realtime) {
            std::this_thread::sleep_until(t + std::chrono::microseconds(long((at + kBuffer) * 1e6 / 16000.0)));
            MainQueue::drain();
        }
    }
    run.feedMs = msSince(t);
    t = Steady::now();
    run.text = await(spawn([&] { return engine.finish(); })).text;
    run.finishMs = msSince(t);
    return run;
}

void benchRecognition(bool realtime)
{
    PocketSphinxRecognizer recognizer;
    if (!recognizer.model("en-US")) {
        std::printf("\npocketsphinx: no English model installed (pocketsphinx-en-us)\n");
        return;
    }
    std::printf("\npocketsphinx en-US, whole clip handed over at once (real-time factor = decode time / audio time)\n");
    std::printf("  %-52s %8s %9s %8s\n", "clip", "audio s", "decode s", "RTF");
    double audio = 0, decode = 0;
    bool first = true;
    for (const auto &clip : clips()) {
        const auto samples = readClip(QString::fromLatin1(kData) + QLatin1Char('/') + clip.file);
        if (samples.empty())
            continue;
        const Run r = transcribe(recognizer, samples, false);
        if (first)
            std::printf("  (first prepare, model load: %.0f ms; later prepares reuse the decoder)\n", r.prepareMs);
        first = false;
        const double secs = (r.feedMs + r.finishMs) / 1000.0;
        audio += r.audioMs / 1000.0;
        decode += secs;
        std::printf("  %-52s %8.2f %9.3f %8.3f\n", clip.file.toUtf8().constData(), r.audioMs / 1000.0, secs, secs / (r.audioMs / 1000.0));
        std::printf("      heard: %s\n", r.text.toUtf8().constData());
        if (!clip.reference.isEmpty())
            std::printf("      said:  %s\n", clip.reference.toUtf8().constData());
    }
    if (audio > 0)
        std::printf("  %-52s %8.2f %9.3f %8.3f\n", "all", audio, decode, decode / audio);

    if (!realtime)
        return;
    std::printf("\nfinalisation latency: audio paced in real time, then finish() (the wait after key-up)\n");
    std::printf("  %-52s %10s\n", "clip", "finish ms");
    for (const auto &clip : clips()) {
        const auto samples = readClip(QString::fromLatin1(kData) + QLatin1Char('/') + clip.file);
        if (samples.empty())
            continue;
        const Run r = transcribe(recognizer, samples, true);
        std::printf("  %-52s %10.1f\n", clip.file.toUtf8().constData(), r.finishMs);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BootClock clock;
    Clock::setCurrent(&clock);
    SoxrResampler::install();
    const bool realtime = !(argc > 1 && QByteArray(argv[1]) == "--no-realtime");
    benchConversion();
    benchRecognition(realtime);
    return 0;
}
