/*
 * Reads and sets mute and volume of PulseAudio sinks by turning the asynchronous client API into
 * blocking calls. The public methods check or rebuild the connection with ensure(), start an
 * operation and hand it to wait(), which drives the private main loop until the reply callback has
 * filled a local variable. Device ids are shifted back by one here, just before a sink index goes
 * to the server.
 */
#include "platform/linux/audio/PulseOutputAudio.h"

#include "platform/MainQueue.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace sorvin {

namespace {

// Bounds one run of iterateUntil, so connecting and each later request have limits of their own;
// setVolume, with a read and a write, can use more than one.
constexpr auto kRequestTimeout = std::chrono::seconds(2);

Error pulseError(const char *what)
{
    return Error::make(QStringLiteral("PulseAudio: %1").arg(QString::fromUtf8(what)), QStringLiteral("pulse"));
}

// Holds copies of the fields, because the pa_sink_info given to takeSink is valid only during the
// callback. found stays false when the server answered but had no such sink.
struct SinkState {
    bool found = false;
    std::uint32_t index = 0;
    bool muted = false;
    pa_cvolume volume{};
    pa_sink_flags_t flags{};
};

}  // namespace

// One context on a private main loop, iterated only while a request is outstanding.
class PulseOutputAudio::Connection {
public:
    ~Connection() { reset(); }

    // Reuses a ready context and otherwise rebuilds loop and context from nothing, since a failed
    // or terminated context cannot be connected again. After a false return both pointers are
    // null.
    bool ensure()
    {
        if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
            return true;
        reset();
        m_loop = pa_mainloop_new();
        m_context = pa_context_new(pa_mainloop_get_api(m_loop), "Sorvin");
        // The flag keeps a mere query from starting a sound server where none is running.
        if (!m_context || pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            reset();
            return false;
        }
        // Stops on a bad state as well as on ready, so a refused connection ends at once and not
        // at the time-out; the check below tells the two apart.
        const bool ready = iterateUntil([this] {
            const pa_context_state_t s = pa_context_get_state(m_context);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        });
        if (!ready || pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            reset();
            return false;
        }
        return true;
    }

    // Runs the loop until `operation` finishes or the time-out passes.
    bool wait(pa_operation *operation)
    {
        // libpulse returns null when it could not start the request, for example on a context that
        // is not ready.
        if (!operation)
            return false;
        // Finished includes cancelled, as when the connection drops. True therefore does not mean
        // success, and callers also look at what the callback stored.
        const bool done = iterateUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        // The callbacks write to locals of the calling method. Cancelling keeps a late reply from
        // writing there after that method has returned.
        if (!done)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return done;
    }

    pa_context *context() const { return m_context; }

    std::optional<SinkState> sink(std::uint32_t index);

private:
    template <class Done>
    bool iterateUntil(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + kRequestTimeout;
        while (!done()) {
            // Recomputed on each round, so unrelated events cannot stretch the limit. At most
            // 2,000,000 microseconds are left, which fits the int that prepare takes.
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            if (pa_mainloop_prepare(m_loop, int(left.count())) < 0 || pa_mainloop_poll(m_loop) < 0
                || pa_mainloop_dispatch(m_loop) < 0)
                return false;
        }
        return true;
    }

    void reset()
    {
        // The context goes first because it works through the loop's API table.
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        if (m_loop) {
            pa_mainloop_free(m_loop);
            m_loop = nullptr;
        }
    }

    pa_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
};

namespace {

void takeSink(pa_context *, const pa_sink_info *info, int eol, void *userdata)
{
    // A query for one sink calls back with the data and then once more with a positive eol; a
    // missing sink gives only a negative eol.
    if (eol || !info)
        return;
    auto *state = static_cast<SinkState *>(userdata);
    state->found = true;
    state->index = info->index;
    state->muted = info->mute != 0;
    state->volume = info->volume;
    state->flags = info->flags;
}

void takeSuccess(pa_context *, int success, void *userdata) { *static_cast<bool *>(userdata) = success != 0; }

}  // namespace

std::optional<SinkState> PulseOutputAudio::Connection::sink(std::uint32_t index)
{
    SinkState state;
    if (!wait(pa_context_get_sink_info_by_index(m_context, index, takeSink, &state)) || !state.found)
        return std::nullopt;
    return state;
}

PulseOutputAudio::PulseOutputAudio() : m_connection(std::make_unique<Connection>()) {}
PulseOutputAudio::~PulseOutputAudio() = default;

Result<OutputDeviceId> PulseOutputAudio::defaultOutputDevice()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!m_connection->ensure())
        return pulseError("no server");
    std::string name;
    // A lambda without captures converts to the C callback pointer, so the target string has to
    // travel through userdata.
    const auto takeServer = [](pa_context *, const pa_server_info *info, void *userdata) {
        if (info && info->default_sink_name)
            *static_cast<std::string *>(userdata) = info->default_sink_name;
    };
    if (!m_connection->wait(pa_context_get_server_info(m_connection->context(), takeServer, &name)))
        return pulseError("no server information");
    // Having no default sink is an answer, not an error. The same 0 goes back below when the named
    // sink vanished between the two requests.
    if (name.empty())
        return OutputDeviceId(0);
    SinkState state;
    if (!m_connection->wait(pa_context_get_sink_info_by_name(m_connection->context(), name.c_str(), takeSink, &state)))
        return pulseError("sink unreadable");
    return state.found ? OutputDeviceId(state.index + 1) : OutputDeviceId(0);
}

Result<bool> PulseOutputAudio::isMuteSettable(OutputDeviceId device)
{
    SORVIN_MAIN_THREAD_ONLY();
    const Result<bool> muted = isMuted(device);  // every sink has a mute switch
    if (!muted.ok())
        return muted.error();
    return true;
}

Result<bool> PulseOutputAudio::isMuted(OutputDeviceId device)
{
    SORVIN_MAIN_THREAD_ONLY();
    // Id 0 is turned away before the connection is touched, since subtracting one from it gives no
    // sink index.
    if (device == 0 || !m_connection->ensure())
        return pulseError("no such sink");
    const auto state = m_connection->sink(device - 1);
    if (!state)
        return pulseError("no such sink");
    return state->muted;
}

Status PulseOutputAudio::setMuted(OutputDeviceId device, bool muted)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (device == 0 || !m_connection->ensure())
        return pulseError("no such sink");
    // Stays false if the operation is cancelled, so a lost connection also ends as a refusal.
    bool success = false;
    if (!m_connection->wait(pa_context_set_sink_mute_by_index(m_connection->context(), device - 1, muted ? 1 : 0,
                                                              takeSuccess, &success))
        || !success)
        return pulseError("mute refused");
    return {};
}

Result<bool> PulseOutputAudio::isVolumeSettable(OutputDeviceId device)
{
    SORVIN_MAIN_THREAD_ONLY();
    const Result<float> v = volume(device);
    if (!v.ok())
        return v.error();
    return true;  // hardware or software volume: a sink's volume can always be set
}

Result<float> PulseOutputAudio::volume(OutputDeviceId device)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (device == 0 || !m_connection->ensure())
        return pulseError("no such sink");
    const auto state = m_connection->sink(device - 1);
    if (!state || !pa_cvolume_valid(&state->volume))
        return pulseError("no such sink");
    // The loudest channel against 100 %; a boosted sink reads as full volume.
    const double scalar = double(pa_cvolume_max(&state->volume)) / double(PA_VOLUME_NORM);
    return float(std::min(1.0, std::max(0.0, scalar)));
}

Status PulseOutputAudio::setVolume(OutputDeviceId device, float volume)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (device == 0 || !m_connection->ensure())
        return pulseError("no such sink");
    // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
    if (!(volume >= 0.0f && volume <= 1.0f))
        return pulseError("volume out of range");
    auto state = m_connection->sink(device - 1);
    if (!state || !pa_cvolume_valid(&state->volume))
        return pulseError("no such sink");
    pa_cvolume target = state->volume;
    // Adding 0.5 rounds to the nearest step: a volume of 0.5 gives 32768.5, cut to 32768. Channels
    // at 65536 and 32768 then scale to 32768 and 16384.
    const auto level = pa_volume_t(double(volume) * double(PA_VOLUME_NORM) + 0.5);
    // Keep the balance between channels; a silent sink gets the level on every channel.
    if (pa_cvolume_max(&target) > 0)
        pa_cvolume_scale(&target, level);
    else
        pa_cvolume_set(&target, target.channels, level);
    bool success = false;
    if (!m_connection->wait(
            pa_context_set_sink_volume_by_index(m_connection->context(), device - 1, &target, takeSuccess, &success))
        || !success)
        return pulseError("volume refused");
    return {};
}

}  // namespace sorvin
