// Load, warm-up and real-time factor of the Parakeet runtime on a model of the real shape
// (Parakeet TDT 0.6B v3) with random weights, made here in the published file layout.
//
//   bench_parakeet [folder] [--long] [--stream [--core N] [--settle N] [--threads N]]
//     folder     default: a temporary one, removed afterwards
//     --long     also transcribes 5 minutes, encoded in windows
//     --stream   instead plays 10, 30, 60 and 120 s at the pace of speech into a transcription
//                stream on 2 and 4 threads and prints, for each length, the wait from key-up to
//                the transcript and the CPU the stream took while the user spoke; --core and
//                --settle set the windows' kept and settle frames (default: the runtime's);
//                --threads N plays on N threads only (to pin each count to its own cores)
// Without --stream it ends by timing 10 s on 4 threads with the weights in the file's bfloat16 as
// well, and says which precision the runtime takes by default here and which was faster.
#include "core/CpuName.h"

#include "inference/core/Int8Matrix.h"
#include "inference/core/ThreadPool.h"
#include "inference/parakeet/ParakeetModel.h"
#include "inference/parakeet/Transcriber.h"
#include "inference/parakeet/TranscriptionStream.h"

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

using namespace sorvin::inference;
using namespace sorvin::inference::parakeet;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// These sizes go into both config.json and the tensor shapes below, so the two always describe the
// same network. D must stay divisible by HEADS, since the position biases are shaped HEADS by D /
// HEADS, here 8 by 128.
constexpr int D = 1024, LAYERS = 24, HEADS = 8, CH = 256, PRED = 640, JOINT = 640, VOCAB = 8192, K = 9;
// The joint's last layer adds one output for each of these, written there as a literal 5; a change
// in the length of this list has to be made there too.
const std::vector<int> kDurations{0, 1, 2, 3, 4};

// Taken from the steady clock, so a change of the system's time during a run cannot distort a
// figure.
double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// CPU seconds of this process so far, every thread.
double cpuSeconds()
{
    // User and system time are added over all threads, so the difference of two readings can
    // exceed the time elapsed: four busy threads add about 4 s in one second.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double peakMegabytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Linux gives ru_maxrss in units of 1024 bytes, hence one division. It is a high-water mark
    // for the life of the process and never falls, so where it is read decides which stages it
    // covers.
    return double(u.ru_maxrss) / 1024.0;
}

// One tensor to be written. The order of the plans is the order of the data in the file:
// writeModel walks the same list once for the offsets and once for the values.
struct TensorPlan {
    std::string name;
    std::vector<int64_t> shape;
    float scale;   // uniform in [-scale, scale]
    float offset;  // added (norm gains, variances)
};

std::vector<TensorPlan> tensorPlans()
{
    std::vector<TensorPlan> s;
    // A uniform value in [-s, s] has variance s²/3, so s = sqrt(3 / fanIn) gives variance 1 /
    // fanIn. Signals then keep about the same size from layer to layer instead of growing or dying
    // out over 24 of them. For fanIn 1024, s is about 0.054.
    auto mat = [&](const std::string &n, std::vector<int64_t> shape, double fanIn) {
        s.push_back({n, std::move(shape), float(std::sqrt(3.0 / fanIn)), 0.0f});
    };
    // Biases stay near zero by default; gains and variances pass an offset of 1 so that they scale
    // by roughly one.
    auto vec = [&](const std::string &n, int64_t size, float scale = 0.05f, float offset = 0.0f) {
        s.push_back({n, {size}, scale, offset});
    };
    const std::string p = "encoder.pre_encode.";
    mat(p + "conv.0.weight", {CH, 3, 3, 1}, 9);
    vec(p + "conv.0.bias", CH);
    // Numbers 2 and 5 are 3 by 3 convolutions over one channel each, hence a fan-in of 9; the 1 by
    // 1 convolution that mixes the channels follows at i + 1, so 3 and 6. Numbers 1 and 4 carry no
    // weights.
    for (int i : {2, 5}) {
        mat(p + "conv." + std::to_string(i) + ".weight", {CH, 3, 3, 1}, 9);
        vec(p + "conv." + std::to_string(i) + ".bias", CH);
        mat(p + "conv." + std::to_string(i + 1) + ".weight", {CH, 1, 1, CH}, CH);
        vec(p + "conv." + std::to_string(i + 1) + ".bias", CH);
    }
    // The 128 features shrink by the subsampling factor of 8 to 16, and each of the 16 has CH
    // channels: 4096 inputs for every output frame.
    mat(p + "out.weight", {D, CH * 16}, CH * 16);
    vec(p + "out.bias", D);
    for (int l = 0; l < LAYERS; ++l) {
        const std::string n = "encoder.layers." + std::to_string(l) + ".";
        for (const char *norm : {"norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"}) {
            vec(n + norm + ".weight", D, 0.05f, 1.0f);
            vec(n + norm + ".bias", D);
        }
        for (const char *ff : {"feed_forward1", "feed_forward2"}) {
            mat(n + ff + ".linear1.weight", {4 * D, D}, D);
            vec(n + ff + ".linear1.bias", 4 * D);
            mat(n + ff + ".linear2.weight", {D, 4 * D}, 4 * D);
            vec(n + ff + ".linear2.bias", D);
        }
        for (const char *a : {"linear_q", "linear_k", "linear_v", "linear_out"}) {
            mat(n + "self_attn." + a + ".weight", {D, D}, D);
            vec(n + "self_attn." + a + ".bias", D);
        }
        mat(n + "self_attn.linear_pos.weight", {D, D}, D);
        s.push_back({n + "self_attn.pos_bias_u", {HEADS, D / HEADS}, 0.05f, 0.0f});
        s.push_back({n + "self_attn.pos_bias_v", {HEADS, D / HEADS}, 0.05f, 0.0f});
        // Twice D comes out here, while the depthwise convolution takes D: the gated unit between
        // them uses one half to gate the other.
        mat(n + "conv.pointwise_conv1.weight", {2 * D, 1, D}, D);
        vec(n + "conv.pointwise_conv1.bias", 2 * D);
        mat(n + "conv.depthwise_conv.weight", {D, K, 1}, K);
        vec(n + "conv.depthwise_conv.bias", D);
        vec(n + "conv.batch_norm.weight", D, 0.05f, 1.0f);
        vec(n + "conv.batch_norm.bias", D);
        vec(n + "conv.batch_norm.running_mean", D);
        // Within 0.8 to 1.2, so it stays positive: batch normalisation divides by its square root.
        vec(n + "conv.batch_norm.running_var", D, 0.2f, 1.0f);
        mat(n + "conv.pointwise_conv2.weight", {D, 1, D}, D);
        vec(n + "conv.pointwise_conv2.bias", D);
    }
    // The extra row is for the blank, which the config declares as padding with blank_as_pad. A
    // lookup sums nothing, so a fan-in of 1 gives the embeddings unit variance.
    mat("decoder.prediction.embed.weight", {VOCAB + 1, PRED}, 1);
    for (int l = 0; l < 2; ++l) {
        const std::string n = "decoder.prediction.dec_rnn.lstm." + std::to_string(l) + ".";
        // The four gates of an LSTM are stacked in one matrix: 4 * 640 = 2560 rows, for the input
        // here and for the previous state in Wh.
        mat(n + "Wx", {4 * PRED, PRED}, PRED);
        mat(n + "Wh", {4 * PRED, PRED}, PRED);
        vec(n + "bias", 4 * PRED);
    }
    mat("joint.enc.weight", {JOINT, D}, D);
    vec("joint.enc.bias", JOINT);
    mat("joint.pred.weight", {JOINT, PRED}, PRED);
    vec("joint.pred.bias", JOINT);
    // The outputs are the 8192 tokens, then the blank at index VOCAB, then the five durations:
    // 8198 in all.
    mat("joint.joint_net.2.weight", {VOCAB + 1 + 5, JOINT}, JOINT);
    vec("joint.joint_net.2.bias", VOCAB + 1 + 5);
    return s;
}

// Rounds to the nearest bfloat16, ties to even. Meant for the small finite values made here.
uint16_t bf16(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    // The kept half's lowest bit decides a tie: 0x3f808000 gains 0x7fff and stays 0x3f80, while
    // 0x3f818000 gains 0x8000 and carries to 0x3f82. Plain truncation would pull every value
    // towards zero.
    return uint16_t((bits + 0x7fffu + ((bits >> 16) & 1u)) >> 16);
}

// Writes config.json, then the safetensors file in two passes: the header needs every offset
// before the first value is out, and generating the values one tensor at a time keeps the whole
// model from sitting in memory.
void writeModel(const fs::path &folder)
{
    fs::create_directories(folder);
    json vocab = json::array();
    // Every third piece begins with U+2581, the mark SentencePiece puts at the start of a word, so
    // decoded text has word boundaries. The number keeps the pieces distinct: 0 gives the mark and
    // "w0", 1 gives "p1".
    for (int i = 0; i < VOCAB; ++i)
        vocab.push_back(i % 3 == 0 ? "\xE2\x96\x81w" + std::to_string(i) : "p" + std::to_string(i));
    json config = {
        {"target", "nemo.collections.asr.models.rnnt_bpe_models.EncDecRNNTBPEModel"},
        {"preprocessor", {{"sample_rate", 16000}, {"normalize", "per_feature"}, {"window_size", 0.025},
                          {"window_stride", 0.01}, {"window", "hann"}, {"features", 128}, {"n_fft", 512}}},
        {"encoder", {{"feat_in", 128}, {"n_layers", LAYERS}, {"d_model", D}, {"n_heads", HEADS},
                     {"subsampling", "dw_striding"}, {"subsampling_factor", 8}, {"subsampling_conv_channels", CH},
                     {"ff_expansion_factor", 4}, {"self_attention_model", "rel_pos"}, {"conv_kernel_size", K},
                     {"xscaling", false}}},
        {"decoder", {{"blank_as_pad", true}, {"vocab_size", VOCAB}, {"prednet", {{"pred_hidden", PRED}, {"pred_rnn_layers", 2}}}}},
        {"joint", {{"num_classes", VOCAB}, {"vocabulary", vocab},
                   {"jointnet", {{"joint_hidden", JOINT}, {"activation", "relu"}, {"encoder_hidden", D}, {"pred_hidden", PRED}}}}},
        {"decoding", {{"model_type", "tdt"}, {"durations", kDurations}, {"greedy", {{"max_symbols", 10}}}}},
    };
    // The temporary stream is closed at the end of this statement, so the config is complete on
    // disk before the weights are begun.
    std::ofstream(folder / "config.json") << config.dump();

    const auto plans = tensorPlans();
    json header = json::object();
    uint64_t offset = 0;
    for (const TensorPlan &s : plans) {
        int64_t n = 1;
        for (int64_t d : s.shape)
            n *= d;
        // Offsets count from the start of the data, not of the file, and the end is exclusive. The
        // first tensor has 256 * 3 * 3 = 2304 values of 2 bytes, so it spans 0 to 4608, and its
        // bias of 256 values spans 4608 to 5120. The JSON object sorts its keys by name, so these
        // offsets alone tie a name to its data.
        header[s.name] = {{"dtype", "BF16"}, {"shape", s.shape}, {"data_offsets", {offset, offset + uint64_t(n) * 2}}};
        offset += uint64_t(n) * 2;
    }
    std::string text = header.dump();
    // Spaces, which JSON allows at the end, bring the header to a multiple of 8 so that the data
    // begins aligned. The outer remainder covers a length that already fits: 13 gets 3 spaces, 16
    // gets none.
    text.append((8 - text.size() % 8) % 8, ' ');
    std::ofstream out(folder / "model.safetensors", std::ios::binary);
    // Taken after the padding, since a reader finds the data at 8 + len. It is written in the
    // host's byte order, which must be little-endian as the format prescribes.
    const uint64_t len = text.size();
    out.write(reinterpret_cast<const char *>(&len), 8);
    out.write(text.data(), std::streamsize(text.size()));
    // A fixed seed makes the same weights on every run, so timings can be compared. It must not be
    // zero, because the shifts and exclusive-ors below would then yield zero for ever.
    uint64_t state = 0x9e3779b97f4a7c15ull;
    std::vector<uint16_t> buffer;
    for (const TensorPlan &s : plans) {
        int64_t n = 1;
        for (int64_t d : s.shape)
            n *= d;
        buffer.resize(std::size_t(n));
        for (int64_t i = 0; i < n; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // The top 53 bits, as many as a double holds exactly, are scaled by 2^-53 to the range
            // 0 to 1 and then stretched to -1 to 1. A shifted state of 2^52 gives 0.5 and so u =
            // 0.
            const float u = float(double(state >> 11) * (1.0 / 9007199254740992.0)) * 2.0f - 1.0f;
            buffer[std::size_t(i)] = bf16(s.offset + s.scale * u);
        }
        // The blank's bias is lifted to 1.5 while the others stay within 0.05 of zero. Without it
        // random scores would seldom pick the blank, and the greedy decoder would emit tokens up
        // to its limit of 10 a frame, making decoding look far dearer than it is on speech.
        if (s.name == "joint.joint_net.2.bias")
            buffer[VOCAB] = bf16(1.5f);  // mostly blanks, as in speech
        out.write(reinterpret_cast<const char *>(buffer.data()), std::streamsize(n * 2));
    }
}

// Mono samples at 16 kHz: tones of 180 and 1700 Hz that swell and fade 3.1 times a second, with
// faint noise. The result depends on the length alone, so every run and precision gets the same
// input.
std::vector<float> speechLikeAudio(double secondsLong)
{
    const int64_t n = int64_t(secondsLong * 16000);
    std::vector<float> a(static_cast<std::size_t>(n));
    uint32_t s = 12345;
    for (int64_t i = 0; i < n; ++i) {
        // The multiplication is meant to wrap at 32 bits. The noise below takes the upper 24,
        // since the low bits of such a generator repeat quickly; it ends up within 0.005 of zero.
        s = s * 1664525u + 1013904223u;
        const double t = double(i) / 16000;
        const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3.1 * t);
        a[std::size_t(i)] = float(env * (0.2 * std::sin(2 * M_PI * 180 * t) + 0.1 * std::sin(2 * M_PI * 1700 * t)) +
                                  0.01 * (double(s >> 8) / 16777216.0 - 0.5));
    }
    return a;
}

// Resident memory now, from /proc/self/statm.
double residentMegabytes()
{
    // The second field is the resident size in pages. Unlike the peak from getrusage this can fall
    // again, so each dictation gets its own maximum. If the file cannot be read, both stay 0 and
    // so does the result.
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A dictation as the user speaks it: the recording reaches the stream in 20 ms buffers at the
// pace of speech; the wait that counts starts at key-up, when the last buffer is in.
void streamAtSpeechPace(Transcriber &transcriber, const std::vector<int> &threadCounts)
{
    // 20 ms at 16 kHz.
    constexpr int64_t kBuffer = 320;
    const WindowPlan plan = transcriber.configuration().windowPlan();
    std::printf("windows: %lld frames kept, %lld + %lld of context, kept %lld frames after they are whole\n",
                (long long)plan.core(), (long long)plan.left(), (long long)plan.right(), (long long)plan.settle());
    std::printf("%-8s %-8s %-20s %-12s %-16s %-10s\n", "threads", "clip s", "key-up to text s", "windows",
                "CPU s per s", "peak MB");
    for (int threads : threadCounts) {
        ThreadPool::shared().resize(threads);
        for (double clip : {10.0, 30.0, 60.0, 120.0}) {
            const auto audio = speechLikeAudio(clip);
            const double before = residentMegabytes();
            double peak = before;
            auto stream = transcriber.startStream(transcriber.makeDecoderState(transcriber.decoderLayerCount()).value());
            if (!stream) {
                std::fprintf(stderr, "stream failed: %s\n", stream.error().description.toStdString().c_str());
                return;
            }
            // The stream is already open here, so its set-up counts neither in the pace nor in the
            // CPU time.
            const auto start = std::chrono::steady_clock::now();
            const double cpuBefore = cpuSeconds();
            for (int64_t at = 0; at < int64_t(audio.size()); at += kBuffer) {
                // Each deadline is reckoned from the start, not from the last buffer, so delays do
                // not add up: sample 320 is due at 20000 µs whatever came before. If append takes
                // too long, the following buffers go in at once until the pace is caught up.
                std::this_thread::sleep_until(start + std::chrono::microseconds(at * 1000000 / 16000));
                stream.value()->append(audio.data() + at, std::min<int64_t>(kBuffer, int64_t(audio.size()) - at));
                // True for every 50th buffer, so memory is sampled once per second of audio.
                if (at % 16000 == 0)
                    peak = std::max(peak, residentMegabytes());
            }
            // The last buffer went in when its first sample was due; this waits out its remaining
            // 20 ms, so that key-up falls at the full length of the clip.
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(audio.size()) * 1000000 / 16000));
            const auto keyUp = std::chrono::steady_clock::now();
            // Read before finish, so the work left for after key-up shows in the wait and not
            // here. With 15 CPU seconds over a 30 s clip it is 0.5; several busy threads can take
            // it above 1.
            const double cpu = (cpuSeconds() - cpuBefore) / clip;
            // Also read before finish, to count the windows that were done while the user still
            // spoke.
            const int64_t windows = stream.value()->windowsEncoded();
            DecoderState state;
            const auto result = stream.value()->finish(state);
            const double wait = seconds(keyUp);
            peak = std::max(peak, residentMegabytes());
            if (!result) {
                std::fprintf(stderr, "finish failed: %s\n", result.error().description.toStdString().c_str());
                return;
            }
            std::printf("%-8d %-8.0f %-20.3f %-12lld %-16.3f %-10.0f\n", threads, clip, wait, (long long)windows, cpu,
                        peak);
        }
    }
    std::printf("windows: encoded before key-up; CPU: of the whole process while the audio played, per second of "
                "it; peak MB: resident during the dictation\n");
    std::printf("target: key-up to text at most 0.4 s on 4 threads, 0.8 s on 2, for every length\n");
}

// The median of three transcriptions of 10 s on 4 threads.
double tenSeconds(Transcriber &transcriber)
{
    ThreadPool::shared().resize(4);
    const auto audio = speechLikeAudio(10.0);
    std::vector<double> took;
    // Every run starts from a fresh decoder state, made before the clock starts, so no run
    // continues from the text of the one before.
    for (int run = 0; run < 3; ++run) {
        auto state = transcriber.makeDecoderState(transcriber.decoderLayerCount());
        const auto t = std::chrono::steady_clock::now();
        (void)transcriber.transcribe(audio, state.value());
        took.push_back(seconds(t));
    }
    std::sort(took.begin(), took.end());
    // The middle of three sorted times: 1.9, 1.2 and 1.3 s give 1.3, so one disturbed run does not
    // decide the figure.
    return took[1];
}

// Both precisions one after the other, each in a fresh model.
void compareWeightPrecisions(const std::string &folder)
{
    // Indexed by the loop's flag: 0 is bfloat16, 1 is int8.
    double median[2] = {0, 0};
    for (bool int8 : {false, true}) {
        // Model and transcriber live for one pass of the loop, the transcriber being destroyed
        // first.
        auto model = ParakeetModel::load(folder, LoadOptions{int8});
        Transcriber transcriber;
        // If either precision fails, nothing is printed, since one median alone compares nothing.
        if (!model || !transcriber.initialize(model.value()))
            return;
        (void)tenSeconds(transcriber);  // warm-up
        median[int8] = tenSeconds(transcriber);
    }
    // A tie goes to int8.
    const bool int8Faster = median[1] <= median[0];
    std::printf("10 s on 4 threads, median of 3: int8 %.3f s, bfloat16 %.3f s; default here: %s, faster here: %s\n",
                median[1], median[0], LoadOptions{}.int8Weights ? "int8" : "bfloat16", int8Faster ? "int8" : "bfloat16");
}

}  // namespace

// Finds or writes a model, loads it and warms it up, then either plays the streams and stops, or
// times whole clips, compares the precisions and, if asked, runs the long clip. The order matters
// for memory, as the peak covers everything done before it is read.
int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come, also into a file
    bool longClip = false, streaming = false;
    std::string given;
    TranscriberConfiguration configuration;
    std::vector<int> streamThreads{2, 4};
    // An option with a value takes the next argument through ++i, so the loop does not meet that
    // value again as a folder. Whatever matches no option is the folder, and the last one given
    // wins.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--long") == 0)
            longClip = true;
        else if (std::strcmp(argv[i], "--core") == 0 && i + 1 < argc)
            configuration.coreFrames = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--settle") == 0 && i + 1 < argc)
            configuration.settleFrames = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            streamThreads = {std::max(1, std::atoi(argv[++i]))};
        else if (std::strcmp(argv[i], "--stream") == 0)
            streaming = true;
        else
            given = argv[i];
    }
    // Also decides the clean-up: a folder named by the user is never removed.
    const bool temporary = given.empty();
    // The process id keeps two benches running at once out of each other's files.
    const fs::path folder = temporary ? fs::temp_directory_path() / ("sorvin-parakeet-bench-" + std::to_string(getpid()))
                                      : fs::path(given);
    // A model already in the folder is used as it is. Otherwise one is written there, and in a
    // folder the user named it stays for the next run.
    if (!modelsExist(folder.string())) {
        const auto t = std::chrono::steady_clock::now();
        writeModel(folder);
        std::printf("random-weight model written: %.1f MB in %.1f s\n", double(modelBytesOnDisk(folder.string())) / 1e6,
                    seconds(t));
    }

    std::printf("%s; encoder weights by default: %s, int8 kernel %s\n", sorvin::bench::machineLine().c_str(),
                LoadOptions{}.int8Weights ? "int8" : "bfloat16 as in the file", Int8Matrix::kernelName(125));
    // Zero stands for all hardware threads.
    ThreadPool::shared().resize(0);
    const auto loadStart = std::chrono::steady_clock::now();
    auto model = ParakeetModel::load(folder.string());
    if (!model) {
        std::fprintf(stderr, "load failed: %s\n", model.error().description.toStdString().c_str());
        return 1;
    }
    Transcriber transcriber(configuration);
    if (!transcriber.initialize(model.value())) {
        std::fprintf(stderr, "initialise failed\n");
        return 1;
    }
    const double load = seconds(loadStart);
    const auto warmStart = std::chrono::steady_clock::now();
    {
        // The first transcription pays for whatever is set up on first use; timing it separately
        // keeps that out of the table below.
        auto state = transcriber.makeDecoderState(transcriber.decoderLayerCount());
        (void)transcriber.transcribe(speechLikeAudio(1.0), state.value());
    }
    std::printf("load %.2f s, warm-up (1 s of audio) %.2f s, all threads = %d\n", load, seconds(warmStart),
                ThreadPool::hardwareThreads());

    if (streaming) {
        streamAtSpeechPace(transcriber, streamThreads);
        if (temporary)
            fs::remove_all(folder);
        return 0;
    }

    // Three runs each: the minimum and the median (the machine may be shared).
    std::vector<int> threadCounts{1, 2, 4, ThreadPool::hardwareThreads()};
    std::printf("%-8s %-8s %-17s %-8s %-8s\n", "threads", "clip s", "time s min / med", "RTF min", "tokens");
    for (int threads : threadCounts) {
        ThreadPool::shared().resize(threads);
        for (double clip : {10.0, 60.0}) {
            const auto audio = speechLikeAudio(clip);
            std::vector<double> took;
            std::size_t tokens = 0;
            for (int run = 0; run < 3; ++run) {
                auto state = transcriber.makeDecoderState(transcriber.decoderLayerCount());
                const auto t = std::chrono::steady_clock::now();
                const auto result = transcriber.transcribe(audio, state.value());
                took.push_back(seconds(t));
                // Taken from the last run. A failed transcription or one without timings shows as
                // 0 tokens, which marks its times as meaningless.
                tokens = result.ok() && result.value().tokenTimings ? result.value().tokenTimings->size() : 0;
            }
            std::sort(took.begin(), took.end());
            // The real-time factor divides the best time by the clip's length: 3 s for a 60 s clip
            // is 0.05, and below 1 is faster than speech.
            std::printf("%-8d %-8.0f %6.3f / %-8.3f %-8.4f %-8zu\n", threads, clip, took[0], took[1], took[0] / clip,
                        tokens);
        }
    }
    std::printf("target: RTF at most 0.15 on 4 threads, at most 1000 MB resident\n");
    // Read before the precisions are compared, because the models loaded there would raise the
    // peak for good.
    std::printf("peak resident memory %.0f MB\n", peakMegabytes());
    compareWeightPrecisions(folder.string());
    if (longClip) {
        // The comparison left the pool at 4 threads, so all of them are asked for again.
        ThreadPool::shared().resize(0);
        const auto audio = speechLikeAudio(300.0);
        auto state = transcriber.makeDecoderState(transcriber.decoderLayerCount());
        const auto t = std::chrono::steady_clock::now();
        (void)transcriber.transcribe(audio, state.value());
        const double took = seconds(t);
        // This peak also covers the models of the comparison above, not just the long clip.
        std::printf("300 s clip on all threads: %.2f s (RTF %.4f), peak resident memory %.0f MB\n", took, took / 300.0,
                    peakMegabytes());
    }
    if (temporary)
        fs::remove_all(folder);
    return 0;
}
