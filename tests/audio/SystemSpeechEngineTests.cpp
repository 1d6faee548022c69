// The system engine for real: pocketsphinx with Debian's English model, fed Debian's recorded
// speech (pocketsphinx-testdata) directly and through a private PulseAudio microphone.

#include "platform/linux/language/PocketSphinxRecognizer.h"
#include "platform/linux/audio/PulseAudioInput.h"
#include "platform/linux/audio/SoxrResampler.h"
#include "speech/SystemTranscriptionEngine.h"
#include "speech/AudioCapture.h"
#include "speech/AudioInputDevice.h"
#include "speech/ModelManager.h"
#include "speech/SpeechError.h"
#include "support/Prerequisite.h"
#include "support/PulseSession.h"
#include "support/VirtualClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace sorvin;
using sorvin::test::PulseSession;
using sorvin::test::spinUntil;
using sorvin::test::VirtualClock;

namespace {

const QString kClip = QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw");  // 16 kHz s16le mono

// Reads the clip as signed 16-bit samples and scales them by 1/32768, so -32768 becomes -1.0,
// 16384 becomes 0.5 and nothing reaches +1.0. A file that cannot be opened gives an empty vector,
// which the callers have to rule out; halving the byte count drops an odd last byte.
std::vector<float> readClip(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    std::vector<float> out(static_cast<size_t>(bytes.size()) / 2);
    const auto *s = reinterpret_cast<const qint16 *>(bytes.constData());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(s[i]) / 32768.0f;
    return out;
}

// Builds a throwaway recognizer on the default model location and asks it for en-US. Both the
// fixture and the locale test use the answer to decide whether the parts needing the real model
// can run.
bool englishModelInstalled() { return PocketSphinxRecognizer().model("en-US").has_value(); }

// Lets an ordinary test body wait for a spawned task: it spins until the handle is done, for up to
// 60 seconds by default, and then returns the task's result. T may be void, as when the capture is
// started.
template <class T>
T await(TaskHandle<T> handle, int ms = 60000)
{
    EXPECT_TRUE(spinUntil([&] { return handle.isDone(); }, ms));
    return handle.task().result();
}

// Sets up two process-wide hooks for its tests, the resampler factory and the current recognizer.
// The second points at a member of the fixture, so both have to be undone before the fixture goes
// away.
class SystemSpeechEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Checked before any global is touched. The clip matters as much as the model here,
        // because every test on this fixture transcribes it.
        if (!englishModelInstalled() || !QFile::exists(kClip))
            SORVIN_MISSING_PREREQUISITE() << "needs pocketsphinx-en-us and pocketsphinx-testdata";
        SoxrResampler::install();
        SystemSpeechRecognizer::setCurrent(&recognizer);
    }
    void TearDown() override
    {
        // The global would otherwise keep pointing at `recognizer`, which is destroyed right after
        // TearDown, and a later test could pick up the dead object.
        SystemSpeechRecognizer::setCurrent(nullptr);
        Resampler::setFactory(nullptr);
    }
    VirtualClock clock;
    PocketSphinxRecognizer recognizer;
};

}  // namespace

TEST_F(SystemSpeechEngine, TranscribesTheRecordedClipFedBufferByBuffer)
{
    SystemTranscriptionEngine engine(recognizer);
    await(spawn([&] { return engine.prepare("en-GB"); }));  // the installed English locale serves
    EXPECT_EQ(engine.chosenLocale(), "en-US");
    // The clip is handed to the engine without conversion, so the test is meaningful only if the
    // engine asks for exactly the model's own format.
    ASSERT_EQ(engine.audioFormat(), AudioFormat::modelFormat());

    const auto clip = readClip(kClip);
    ASSERT_FALSE(clip.empty());
    auto handler = engine.makeBufferHandler();
    // Each buffer holds 1365 samples, about 85 ms at 16 kHz. The std::min ends the last one at the
    // end of the clip, so a remainder goes in as a shorter buffer instead of reading past the
    // vector.
    for (size_t at = 0; at < clip.size(); at += 1365)
        handler(AudioBuffer::mono({clip.begin() + long(at), clip.begin() + long(std::min(clip.size(), at + 1365))}));
    // Called only after the last buffer has gone in, since the text covers the whole clip. This
    // engine reports neither word timings nor a language, hence the two checks for empty values
    // below.
    const Transcript t = await(spawn([&] { return engine.finish(); }));
    EXPECT_EQ(t.text, "Go forward ten meters.");
    EXPECT_TRUE(t.words.empty());
    EXPECT_FALSE(t.languageCode);
}

TEST_F(SystemSpeechEngine, RecordedSpeechThroughTheMicrophoneIsCapturedConvertedAndTranscribed)
{
    // A 44.1 kHz stereo microphone, so the capture really converts.
    PulseSession::Options options;
    options.microphoneRate = 44100;
    options.microphoneChannels = 2;
    QString whyNot;
    auto pulse = PulseSession::start(options, &whyNot);
    if (!pulse)
        SORVIN_MISSING_PREREQUISITE() << whyNot.toStdString();
    PulseAudioInput input;

    const auto devices = AudioInputDevice::availableDevices(input);
    // An assertion that stops the test, because the next line indexes the first device.
    ASSERT_EQ(devices.size(), 1u);  // the monitor of the null sink is no input
    EXPECT_EQ(devices[0].uid, "sorvin_mic");
    EXPECT_EQ(AudioInputDevice::systemDefault(input)->uid, "sorvin_mic");

    // The clip at the microphone's format, speech padded with silence on both sides.
    std::vector<float> clip = readClip(kClip);
    // Padding is added while the clip is still at 16 kHz, so 8000 zeros are half a second of
    // silence before the speech and 16000 are one second after it.
    clip.insert(clip.begin(), 8000, 0.0f);
    clip.insert(clip.end(), 16000, 0.0f);
    auto up = SoxrResampler::create(16000, 44100, 1);
    std::vector<float> mono;
    up->process(clip.data(), clip.size(), mono);
    // Four bytes per frame: two channels of 16 bits each, both filled with the same sample below.
    QByteArray pcm(int(mono.size() * 4), '\0');
    auto *out = reinterpret_cast<qint16 *>(pcm.data());
    // Resampling can overshoot the original peaks, so samples are clamped first; a value beyond
    // 1.0 would otherwise overflow qint16 and wrap to the opposite sign. With the clamp, 1.0
    // becomes 32767 and -1.0 becomes -32767.
    for (size_t i = 0; i < mono.size(); ++i)
        out[2 * i] = out[2 * i + 1] = qint16(std::lround(std::clamp(mono[i], -1.0f, 1.0f) * 32767.0f));

    AudioCapture capture(input);
    // Written by the level callback and polled from the test body, so both counters are atomic.
    // `captured` counts microphone frames, adding one whole tap buffer for each callback.
    std::atomic<long> captured{0};
    std::atomic<int> loud{0};
    await(spawn([&]() -> Task<void> {
        co_await capture.start(QString("sorvin_mic"), [&](float level) {
            captured += AudioCapture::kTapBufferFrames;
            if (level > 0.3f)
                ++loud;
        });
    }));
    ASSERT_TRUE(capture.isRunning());
    EXPECT_EQ(capture.nativeFormat()->sampleRate, 44100);
    EXPECT_EQ(capture.nativeFormat()->channels, 2);

    // The engine gets ready while the speech is already coming in: it starts in the pre-roll.
    ASSERT_TRUE(pulse->feedMicrophone(pcm));
    SystemTranscriptionEngine engine(recognizer);
    await(spawn([&] { return engine.prepare("en-US"); }));
    // Attaching has to wait for prepare(), because the engine's audio format is dereferenced here.
    // What was captured before this point reaches the handler from the pre-roll, so the opening
    // words are not lost.
    capture.attach(*engine.audioFormat(), engine.makeBufferHandler());
    // Both sides count frames at 44.1 kHz. The target is one tap buffer short of the full length
    // because `captured` grows in whole buffers, and a last partial one might not be reported.
    ASSERT_TRUE(spinUntil([&] { return captured >= long(mono.size()) - AudioCapture::kTapBufferFrames; }, 30000));
    // Capture stops before finish() is called, so the engine is not asked for its text while the
    // microphone is still delivering.
    capture.stop();
    EXPECT_GT(loud, 0);

    const Transcript t = await(spawn([&] { return engine.finish(); }));
    EXPECT_EQ(t.text, "Go forward ten meters.");
}

TEST(SystemMicrophone, NoInputDeviceAfterFourAttempts)
{
    PulseSession::Options options;
    options.withMicrophone = false;  // only the monitor of the null sink
    QString whyNot;
    auto pulse = PulseSession::start(options, &whyNot);
    if (!pulse)
        SORVIN_MISSING_PREREQUISITE() << whyNot.toStdString();
    VirtualClock clock;
    PulseAudioInput input;
    EXPECT_TRUE(AudioInputDevice::availableDevices(input).empty());
    EXPECT_FALSE(AudioInputDevice::systemDefault(input));

    AudioCapture capture(input);
    // The exception is caught inside the task and only its kind is carried out, so the test can
    // compare it once the clock has run.
    std::optional<SpeechError::Kind> error;
    bool done = false;
    auto task = spawn([&]() -> Task<void> {
        try {
            co_await capture.start(std::nullopt, {});
        } catch (const SpeechError &e) {
            error = e.kind();
        }
        done = true;
    });
    clock.runUntilIdle();
    // The first attempt runs with no time passing; after that at most three steps of 0.25 s are
    // allowed. If start() took longer than 0.75 virtual seconds to give up, `done` would still be
    // false below.
    for (int i = 0; i < 3 && !done; ++i)
        clock.advanceSeconds(0.25);
    EXPECT_TRUE(done);
    EXPECT_EQ(error, SpeechError::Kind::noInputDevice);
    EXPECT_FALSE(capture.isRunning());
}

TEST(SystemSpeechLocales, InstalledModelsAreTheLocalesAndMissingOnesNameTheirPackage)
{
    VirtualClock clock;
    MemoryUserDefaults defaults;
    AppSettings settings(defaults, SystemLocale{{"en-US"}, "en-US"});
    settings.activeLocaleIdentifier = QString("en-GB");

    // A recognizer rooted in an empty directory behaves like a machine without models, whatever is
    // really installed, so the first half of the test gives the same result everywhere.
    QTemporaryDir empty;
    PocketSphinxRecognizer none({empty.path()});
    ModelManager missing(settings, none, {"en-US", {"en-US"}});
    auto refreshed = spawn([&] { return missing.refresh(); });
    clock.runUntilIdle();
    EXPECT_TRUE(missing.installedLocales.get().empty());
    // A locale can be supported without being installed. That is what lets the download below
    // answer with the package to install instead of calling the language unknown.
    ASSERT_EQ(missing.supportedLocales.get().size(), 1u);
    auto download = spawn([&] { return missing.download(SpeechLocale("en-US")); });
    clock.runUntilIdle();
    ASSERT_TRUE(download.isDone());
    EXPECT_EQ(missing.lastError.get(),
              QStringLiteral("Could not download English (United States): Sorvin cannot install speech models itself. "
                             "Install the package pocketsphinx-en-us with the system's package manager "
                             "(sudo apt install pocketsphinx-en-us)."));
    auto swedish = spawn([&] { return missing.download(SpeechLocale("sv-SE")); });
    clock.runUntilIdle();
    EXPECT_EQ(missing.lastError.get(), QStringLiteral("pocketsphinx has no speech model for Swedish (Sweden) (sv-SE)."));

    // Everything from here on looks at the real model directory; the checks above have already run
    // without it.
    if (!englishModelInstalled())
        SORVIN_MISSING_PREREQUISITE() << "needs pocketsphinx-en-us";
    PocketSphinxRecognizer system;
    ModelManager manager(settings, system, {"en-US", {"en-US"}});
    auto again = spawn([&] { return manager.refresh(); });
    clock.runUntilIdle();
    ASSERT_EQ(manager.installedLocales.get().size(), 1u);
    EXPECT_EQ(manager.installedLocales.get()[0].bcp47(), "en-US");
    EXPECT_EQ(settings.activeLocaleIdentifier.get(), "en-US");  // repaired to the installed one
    auto present = spawn([&] { return manager.download(SpeechLocale("en-US")); });
    clock.runUntilIdle();
    EXPECT_FALSE(manager.lastError.get());  // nothing to install
}

TEST(SystemSpeechLocales, AMissingModelNamesThePackageThatInstallsItsLanguage)
{
    QTemporaryDir empty;
    PocketSphinxRecognizer none({empty.path()});
    const QString package = QStringLiteral("install the package pocketsphinx-en-us (sudo apt install pocketsphinx-en-us)");
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"en-US", package},
        {"en-GB", package},  // the English model serves every English locale
        {"sv-SE", std::nullopt},
    };
    for (const auto &[locale, hint] : cases)
        EXPECT_EQ(none.modelInstallHint(locale), hint) << locale.toStdString();
}

// Runs the same one-second tone through two resamplers, once in a single call and once in blocks
// of 4096, and expects matching samples. State lost between calls would show up as a jump at a
// block edge.
TEST(SoxrResampler, StreamsWithoutSeamsAndKeepsThePitch)
{
    auto whole = SoxrResampler::create(48000, 16000, 1);
    auto pieces = SoxrResampler::create(48000, 16000, 1);
    ASSERT_TRUE(whole && pieces);
    std::vector<float> tone(48000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(2 * M_PI * 440.0 * double(i) / 48000.0);
    std::vector<float> a, b;
    whole->process(tone.data(), tone.size(), a);
    for (size_t at = 0; at < tone.size(); at += 4096)
        pieces->process(tone.data() + at, std::min<size_t>(4096, tone.size() - at), b);
    // Chunks change only how much of the filter's delay is still held back, not the samples.
    const size_t common = std::min(a.size(), b.size());
    // Guards the comparison itself: 48000 samples at a ratio of 3:1 give about 16000, so a nearly
    // empty output cannot pass by having little to compare.
    EXPECT_GT(common, 15000u);
    for (size_t i = 0; i < common; ++i)
        ASSERT_NEAR(a[i], b[i], 1e-5) << i;
    EXPECT_NEAR(double(a.size()), 16000.0, 400.0);  // less only by the filter's delay
    int crossings = 0;
    // Counts sign changes over 14000 samples, leaving out the first 1000 where the filter is still
    // settling. That is 0.875 s, and a 440 Hz tone crosses zero twice per cycle, so 2 * 440 *
    // 0.875 = 770 are expected.
    for (size_t i = 1000; i + 1 < a.size() && i < 15000; ++i)
        crossings += (a[i] < 0) != (a[i + 1] < 0);
    EXPECT_NEAR(crossings, 2 * 440 * 14000 / 16000, 4);
}

TEST(PocketSphinxModels, ALocaleIsInstalledOnlyWithAcousticModelLanguageModelAndDictionary)
{
    QTemporaryDir root;
    // Creates the parent directories and an empty file. Only the presence and place of the files
    // are tested, so none needs real model data.
    auto touch = [&](const QString &relative) {
        QDir(root.path()).mkpath(QFileInfo(root.path() + "/" + relative).path());
        QFile f(root.path() + "/" + relative);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    touch("en-us/en-us/mdef");
    touch("en-us/en-us.lm.bin");
    touch("en-us/cmudict-en-us.dict");
    touch("de-de/de-de/mdef");  // no language model
    touch("de-de/de-de.dic");
    touch("fr-fr/fr-fr.lm.bin");  // no acoustic model
    touch("fr-fr/fr.dict");
    touch("sv-se/sv-se/mdef");
    touch("sv-se/sv-se.lm");
    // The dictionary is deliberately not named after its locale; the recognizer still has to find
    // it by its extension, as checked below.
    touch("sv-se/swedish.dict");

    PocketSphinxRecognizer recognizer({root.path()});
    EXPECT_EQ(recognizer.installedLocales(), (std::vector<QString>{"en-US", "sv-SE"}));
    const auto sv = recognizer.model("sv-SE");
    ASSERT_TRUE(sv);
    EXPECT_TRUE(sv->dictionary.endsWith("swedish.dict"));
    EXPECT_EQ(recognizer.supportedLocales(), (std::vector<QString>{"en-US", "sv-SE"}));
    // The German directory has an acoustic model and a dictionary but no language model, so no
    // session may be created from it.
    EXPECT_FALSE(recognizer.makeSession("de-DE"));
    EXPECT_EQ(PocketSphinxRecognizer::packageFor("en-US"), QStringLiteral("pocketsphinx-en-us"));
}
