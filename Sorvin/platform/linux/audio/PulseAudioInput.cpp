/*
 * Lists microphones and records from one of them through the PulseAudio client library. Queries
 * work on a snapshot(), taken over a short-lived connection, from which resolve() picks the source
 * to record. startCapture() then opens a PulseCaptureStream with a connection and loop thread of
 * its own. Samples arrive on that thread, collect interleaved in m_pending and leave as planar
 * buffers of a fixed frame count. The loop's lock guards what the callbacks share with open() and
 * stop().
 */
#include "platform/linux/audio/PulseAudioInput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace sorvin {

namespace {

// Adds to the public source what only the choice and the format need: whether it is a monitor, and
// its own sample rate.
struct SourceRecord {
    AudioInputSource source;
    bool monitor = false;
    double rate = 0;
};

// A client connection on a threaded main loop of its own.
class PulseConnection {
public:
    // May leave the loop or the context null; connect() checks both before anything uses them.
    PulseConnection()
    {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop)
            return;
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Sorvin");
        if (!m_context)
            return;
        // Runs on the loop's thread and only wakes the wait in connect(), which then reads the new
        // state itself.
        pa_context_set_state_callback(m_context, [](pa_context *, void *loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
        }, m_loop);
    }
    ~PulseConnection()
    {
        // Stopping ends the loop's thread, so the context can be taken down without the lock. The
        // lock must not be held here, or the thread could not finish.
        if (m_started)
            pa_threaded_mainloop_stop(m_loop);
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop)
            pa_threaded_mainloop_free(m_loop);
    }
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // Connects and waits until the server answers or refuses.
    Status connect()
    {
        if (!m_loop || !m_context)
            return Error::make(QStringLiteral("PulseAudio client could not be created."), QStringLiteral("pulse"));
        // Does not start a daemon where none runs: the connection then fails.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return failure();
        // Taken before the loop starts, so no state change can slip in between reading the state
        // and waiting for the next; the wait releases the lock while it sleeps.
        lock();
        if (pa_threaded_mainloop_start(m_loop) < 0) {
            unlock();
            return Error::make(QStringLiteral("PulseAudio main loop could not start."), QStringLiteral("pulse"));
        }
        m_started = true;
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                unlock();
                return failure();
            }
            pa_threaded_mainloop_wait(m_loop);
        }
        unlock();
        return Status::success();
    }

    void lock() { pa_threaded_mainloop_lock(m_loop); }
    void unlock() { pa_threaded_mainloop_unlock(m_loop); }
    void wait() { pa_threaded_mainloop_wait(m_loop); }
    void signal() { pa_threaded_mainloop_signal(m_loop, 0); }
    // Waits (locked) until the operation ends.
    void finish(pa_operation *op)
    {
        // The request could not be issued: there is nothing to wait for, and whatever it was to
        // fill stays as it was.
        if (!op)
            return;
        // Each operation's callback must signal(), or this wait may not wake. A wake-up that comes
        // early does no harm, as the state is read again.
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            wait();
        pa_operation_unref(op);
    }
    Error failure() const
    {
        return Error::make(QStringLiteral("PulseAudio: %1").arg(QString::fromUtf8(pa_strerror(pa_context_errno(m_context)))),
                           QStringLiteral("pulse"), pa_context_errno(m_context));
    }

    pa_context *context() const { return m_context; }
    pa_threaded_mainloop *loop() const { return m_loop; }

private:
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    bool m_started = false;
};

struct Snapshot {
    std::vector<SourceRecord> sources;
    QString defaultName;
};

std::optional<Snapshot> snapshot()
{
    PulseConnection pulse;
    if (!pulse.connect().ok())
        return std::nullopt;
    // The C callbacks get a single pointer, so this bundles what they need. It lives on the stack,
    // which works because finish() returns only once the operation has ended.
    struct Ctx {
        PulseConnection *pulse;
        Snapshot *out;
    };
    Snapshot out;
    Ctx ctx{&pulse, &out};
    pulse.lock();
    pulse.finish(pa_context_get_server_info(pulse.context(), [](pa_context *, const pa_server_info *info, void *p) {
        auto *c = static_cast<Ctx *>(p);
        if (info && info->default_source_name)
            c->out->defaultName = QString::fromUtf8(info->default_source_name);
        c->pulse->signal();
    }, &ctx));
    // Called once for each source with eol 0, then a last time with eol set and no info; only the
    // first kind is recorded.
    pulse.finish(pa_context_get_source_info_list(pulse.context(), [](pa_context *, const pa_source_info *info, int eol, void *p) {
        auto *c = static_cast<Ctx *>(p);
        if (eol == 0 && info) {
            SourceRecord r;
            r.source.uid = QString::fromUtf8(info->name ? info->name : "");
            r.source.name = QString::fromUtf8(info->description ? info->description : "");
            r.source.inputChannels = info->sample_spec.channels;
            r.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
            r.rate = info->sample_spec.rate;
            c->out->sources.push_back(r);
        }
        c->pulse->signal();
    }, &ctx));
    pulse.unlock();
    // No value means that the connection failed; a query that brought nothing just leaves its part
    // empty.
    return out;
}

const SourceRecord *findSource(const Snapshot &s, const QString &name)
{
    // The result points into the snapshot's vector and is valid only as long as the snapshot.
    const auto it = std::find_if(s.sources.begin(), s.sources.end(), [&](const auto &r) { return r.source.uid == name; });
    return it == s.sources.end() ? nullptr : &*it;
}

// The source a capture of `uid` records: that source when it exists, else the default input
// (never a monitor).
const SourceRecord *resolve(const Snapshot &s, const QString &uid)
{
    if (!uid.isEmpty()) {
        if (const auto *r = findSource(s, uid); r && !r->monitor)
            return r;
    }
    // Reached with an empty uid, an unknown one or one that names a monitor. If the default is
    // itself a monitor the result is null; no other source is tried.
    const auto *def = findSource(s, s.defaultName);
    return def && !def->monitor ? def : nullptr;
}

class PulseCaptureStream final : public AudioCaptureStream {
public:
    PulseCaptureStream(int channels, int framesPerBuffer, double rate, AudioInput::BufferCallback onBuffer,
                       AudioInput::EndCallback onEnd)
        : m_channels(channels), m_framesPerBuffer(framesPerBuffer), m_rate(rate), m_onBuffer(std::move(onBuffer)),
          m_onEnd(std::move(onEnd))
    {
    }
    // Runs before the members are destroyed, so the stream is released while its context and loop
    // still exist.
    ~PulseCaptureStream() override { stop(); }

    Status open(const QString &sourceName)
    {
        if (Status connected = m_pulse.connect(); !connected.ok())
            return connected;
        // The server converts from the source's own rate, sample format and channels to these, so
        // they need not match.
        pa_sample_spec spec;
        spec.format = PA_SAMPLE_FLOAT32LE;
        spec.rate = static_cast<uint32_t>(m_rate);
        spec.channels = static_cast<uint8_t>(m_channels);
        m_pulse.lock();
        m_stream = pa_stream_new(m_pulse.context(), "Dictation", &spec, nullptr);
        if (!m_stream) {
            const Error e = m_pulse.failure();
            m_pulse.unlock();
            return e;
        }
        // Set before connecting, so that the first state changes already wake the loop below.
        pa_stream_set_state_callback(m_stream, [](pa_stream *s, void *self) {
            static_cast<PulseCaptureStream *>(self)->onStateChange(s);
        }, this);
        pa_stream_set_read_callback(m_stream, [](pa_stream *s, size_t, void *self) {
            static_cast<PulseCaptureStream *>(self)->onReadable(s);
        }, this);
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: server defaults
        // In bytes: 1024 frames of 2 channels make 1024 * 2 * 4 = 8192. It is only a request, so
        // onReadable() regroups whatever sizes arrive.
        attr.fragsize = static_cast<uint32_t>(m_framesPerBuffer * m_channels * sizeof(float));
        const QByteArray device = sourceName.toUtf8();
        // Unmovable: when the microphone goes away the server ends the stream instead of moving
        // it to another source (a speakers' monitor would record whatever plays).
        if (pa_stream_connect_record(m_stream, device.constData(), &attr,
                                     pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
            // Read under the lock, before another call can change the context's last error.
            // m_stream stays set; stop(), run by the destructor, releases it.
            const Error e = m_pulse.failure();
            m_pulse.unlock();
            return e;
        }
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(m_stream);
            if (state == PA_STREAM_READY)
                break;
            if (!PA_STREAM_IS_GOOD(state)) {
                const Error e = m_pulse.failure();
                m_pulse.unlock();
                return e;
            }
            m_pulse.wait();
        }
        // From here on a failing stream is reported through onEnd; until now open() returned the
        // error itself.
        m_open = true;
        m_pulse.unlock();
        return Status::success();
    }

    void stop() override
    {
        // Nothing was opened, or an earlier stop() has finished: repeated calls do nothing.
        if (!m_stream)
            return;
        // Waits for a running callback to return. PulseAudio forbids taking this lock on the
        // loop's thread, so stop() must not be called from within onBuffer or onEnd there. The
        // last buffer is delivered on the caller's thread and may be short: 600 pending stereo
        // samples make 300 frames.
        m_pulse.lock();
        // What is recorded but not yet a full buffer still reaches the consumer.
        if (m_open && !m_pending.empty() && m_onBuffer)
            deliver(m_pending.size() / static_cast<size_t>(m_channels));
        m_onBuffer = nullptr;
        m_onEnd = nullptr;
        // Detached before disconnecting, so that our own disconnect does not come back as a state
        // change.
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        m_open = false;
        m_pulse.unlock();
    }

private:
    // On the loop's thread. A stream that was recording and fails or ends was not stopped by us:
    // its source or the daemon is gone (a dead daemon fails every stream of its clients).
    void onStateChange(pa_stream *s)
    {
        // Wakes open(), which waits for the stream to become ready or fail.
        m_pulse.signal();
        if (!m_open || m_ended || PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            return;
        m_ended = true;  // what it recorded until then still reaches the consumer at stop()
        // Emptied before the call, so the consumer hears of the end at most once.
        if (auto onEnd = std::exchange(m_onEnd, nullptr))
            onEnd();
    }

    void onReadable(pa_stream *s)
    {
        while (pa_stream_readable_size(s) > 0) {
            const void *data = nullptr;
            size_t bytes = 0;
            // Zero bytes means that nothing is buffered, and then there is nothing to drop either.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                return;
            // Counts single values over all channels, not frames: 3840 bytes are 960 samples, or
            // 480 stereo frames.
            const size_t samples = bytes / sizeof(float);
            if (data) {
                const auto *f = static_cast<const float *>(data);
                m_pending.insert(m_pending.end(), f, f + samples);
            } else {
                m_pending.insert(m_pending.end(), samples, 0.0f);  // a hole in the stream: keep time
            }
            // Only after the copy: dropping the fragment invalidates the pointer that peek gave.
            pa_stream_drop(s);
        }
        // With 480 frames of 2 channels a buffer takes 960 samples; 2000 pending ones give two
        // buffers and leave 80 for the next round.
        const auto perBuffer = static_cast<size_t>(m_framesPerBuffer) * static_cast<size_t>(m_channels);
        while (m_onBuffer && m_pending.size() >= perBuffer)
            deliver(static_cast<size_t>(m_framesPerBuffer));
    }

    // Hands the first `frames` pending frames over as one planar buffer.
    void deliver(size_t frames)
    {
        const auto channels = static_cast<size_t>(m_channels);
        AudioBuffer buffer;
        buffer.format.sampleRate = m_rate;
        buffer.format.channels = m_channels;
        buffer.frameCount = static_cast<std::int64_t>(frames);
        // One vector per channel. Sample c of frame f sits at f * channels + c in the interleaved
        // data: in stereo, channel 1 of frame 3 is at index 7.
        buffer.planes.assign(channels, std::vector<float>(frames));
        for (size_t f = 0; f < frames; ++f)
            for (size_t c = 0; c < channels; ++c)
                buffer.planes[c][f] = m_pending[f * channels + c];
        // Removed before the consumer is called, so the loops in onReadable() move on and stop()
        // flushes only what was never handed over.
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(frames * channels));
        m_onBuffer(buffer);
    }

    PulseConnection m_pulse;
    pa_stream *m_stream = nullptr;
    bool m_open = false;
    bool m_ended = false;
    int m_channels;
    int m_framesPerBuffer;
    double m_rate;
    AudioInput::BufferCallback m_onBuffer;
    AudioInput::EndCallback m_onEnd;
    // Usually holds less than one buffer between callbacks; each delivery takes whole frames off
    // its front.
    std::vector<float> m_pending;  // interleaved, touched only on the loop's thread or under its lock
};

}  // namespace

std::vector<AudioInputSource> PulseAudioInput::sources()
{
    std::vector<AudioInputSource> out;
    const auto s = snapshot();
    // A server that cannot be reached gives an empty list, just like one without microphones.
    if (!s)
        return out;
    for (const auto &r : s->sources) {
        if (!r.monitor)
            out.push_back(r.source);
    }
    return out;
}

std::optional<AudioInputSource> PulseAudioInput::defaultSource()
{
    const auto s = snapshot();
    if (!s)
        return std::nullopt;
    const auto *def = findSource(*s, s->defaultName);
    if (!def || def->monitor)
        return std::nullopt;
    return def->source;
}

AudioFormat PulseAudioInput::inputFormat(const QString &uid)
{
    // Zero rate and channels stand for "nothing to record"; startCapture() refuses such a format.
    AudioFormat none{0.0, 0};
    const auto s = snapshot();
    if (!s)
        return none;
    // The same choice as in startCapture(), but from a snapshot of its own: a device that comes or
    // goes between the two calls can change the result.
    const auto *r = resolve(*s, uid);
    if (!r || r->rate <= 0 || r->source.inputChannels <= 0)
        return none;
    AudioFormat f;
    f.sampleRate = r->rate;
    f.channels = r->source.inputChannels;
    return f;
}

Result<std::unique_ptr<AudioCaptureStream>> PulseAudioInput::startCapture(const QString &uid, const AudioFormat &format,
                                                                          int framesPerBuffer, BufferCallback onBuffer,
                                                                          EndCallback onEnd)
{
    const auto s = snapshot();
    if (!s)
        return Error::make(QStringLiteral("PulseAudio is not running."), QStringLiteral("pulse"));
    const auto *r = resolve(*s, uid);
    if (!r)
        return Error::make(QStringLiteral("No microphone available."), QStringLiteral("pulse"));
    // Written as !(rate > 0) so that NaN is refused too. The stream divides by the channel count
    // and takes buffers of framesPerBuffer, so neither may be zero.
    if (format.channels <= 0 || !(format.sampleRate > 0) || framesPerBuffer <= 0)
        return Error::make(QStringLiteral("Unusable capture format."), QStringLiteral("pulse"));
    auto stream = std::make_unique<PulseCaptureStream>(format.channels, framesPerBuffer, format.sampleRate,
                                                       std::move(onBuffer), std::move(onEnd));
    // Passes the resolved name, not `uid`, which may be empty or name a source that has gone.
    if (Status opened = stream->open(r->source.uid); !opened.ok())
        return opened.error();
    return std::unique_ptr<AudioCaptureStream>(std::move(stream));
}

void PulseAudioInput::install()
{
    // Static, so the pointer given to setCurrent() stays valid after this function returns.
    static PulseAudioInput input;
    AudioInput::setCurrent(&input);
}

}  // namespace sorvin
