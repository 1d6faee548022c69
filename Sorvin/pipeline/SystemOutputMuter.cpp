#include "pipeline/SystemOutputMuter.h"

#include "platform/MainQueue.h"

#include <charconv>
#include <cmath>

namespace sorvin {

namespace {

bool isTrue(const Result<bool> &r) { return r.ok() && r.value(); }

std::optional<OutputDeviceId> defaultDevice(OutputAudio &audio)
{
    const Result<OutputDeviceId> device = audio.defaultOutputDevice();
    if (!device.ok() || device.value() == 0)
        return std::nullopt;
    return device.value();
}

}  // namespace

SystemOutputMuter::SystemOutputMuter(OutputAudio &audio, UserDefaults &defaults) : m_audio(audio), m_defaults(defaults)
{
    recoverFromCrash();
}

QString SystemOutputMuter::volumeRecord(float volume)
{
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, volume);
    return ec == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QString();
}

std::optional<float> SystemOutputMuter::parseVolumeRecord(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    if (bytes.isEmpty() || text.size() != bytes.size())
        return std::nullopt;
    float value = 0;
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    // from_chars takes no leading space, sign "+", or locale: the whole text must be the number.
    const auto [stop, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    if (ec != std::errc() || stop != end || !std::isfinite(value) || value <= 0.0f || value > 1.0f)
        return std::nullopt;
    return value;
}

void SystemOutputMuter::mute()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (m_restoration)
        return;
    const std::optional<OutputDeviceId> device = defaultDevice(m_audio);
    if (!device)
        return;
    // A device with a mute switch is never silenced through its volume.
    if (isTrue(m_audio.isMuteSettable(*device)))
        muteBySwitch(*device);
    else
        muteByVolume(*device);
}

void SystemOutputMuter::muteBySwitch(OutputDeviceId device)
{
    const Result<bool> muted = m_audio.isMuted(device);
    // Muted by the user already: leave it, so restore never unmutes what we did not mute.
    if (!muted.ok() || muted.value())
        return;
    if (!m_audio.setMuted(device, true).ok())
        return;
    m_restoration = Unmute{device};
    m_defaults.set(kPendingRestoreKey, QStringLiteral("mute"));
}

void SystemOutputMuter::muteByVolume(OutputDeviceId device)
{
    if (!isTrue(m_audio.isVolumeSettable(device)))
        return;
    const Result<float> volume = m_audio.volume(device);
    if (!volume.ok() || !(volume.value() > 0.0f))
        return;
    if (!m_audio.setVolume(device, 0.0f).ok())
        return;
    m_restoration = Volume{device, volume.value()};
    m_defaults.set(kPendingRestoreKey, volumeRecord(volume.value()));
}

void SystemOutputMuter::restore()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!m_restoration)
        return;
    const Restoration restoration = *m_restoration;
    m_restoration.reset();
    m_defaults.remove(kPendingRestoreKey);
    // The device that was muted, even when the default output has changed since.
    if (const auto *unmute = std::get_if<Unmute>(&restoration))
        (void)m_audio.setMuted(unmute->device, false);
    else if (const auto *volume = std::get_if<Volume>(&restoration))
        (void)m_audio.setVolume(volume->device, volume->previous);
}

void SystemOutputMuter::recoverFromCrash()
{
    const std::optional<QString> record = m_defaults.string(kPendingRestoreKey);
    if (!record)
        return;
    m_defaults.remove(kPendingRestoreKey);  // tried once
    const std::optional<OutputDeviceId> device = defaultDevice(m_audio);
    if (!device)
        return;
    if (*record == QLatin1String("mute")) {
        (void)m_audio.setMuted(*device, false);
        return;
    }
    if (const std::optional<float> volume = parseVolumeRecord(*record))
        (void)m_audio.setVolume(*device, *volume);
}

}  // namespace sorvin
