/*
 * Plays named WAV files: play() decodes a file on first use, keeps the result in a cache, and
 * gives a worker its own copy to scale and send through PulseAudio's blocking simple API. The
 * cache is touched only in play(), outside the worker, and has no lock.
 */
#include "platform/linux/audio/PulseSoundPlayer.h"

#include "platform/Log.h"
#include "platform/Task.h"

#include <QFile>
#include <QtEndian>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>

namespace sorvin {

std::optional<PulseSoundPlayer::Sound> PulseSoundPlayer::decodeWav(const QByteArray &file)
{
    // 44 bytes is the smallest usable file: 12 of RIFF header, 24 of format chunk and 8 of data
    // chunk header.
    if (file.size() < 44 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE")
        return std::nullopt;
    Sound sound;
    int channels = 0, bits = 0;
    qsizetype pos = 12;
    while (pos + 8 <= file.size()) {
        const QByteArray id = file.mid(pos, 4);
        const quint32 size = qFromLittleEndian<quint32>(file.constData() + pos + 4);
        const qsizetype body = pos + 8;
        // A chunk that claims more bytes than the file holds rejects the whole file.
        if (body + qsizetype(size) > file.size())
            return std::nullopt;
        if (id == "fmt " && size >= 16) {
            const auto *p = file.constData() + body;
            if (qFromLittleEndian<quint16>(p) != 1)  // PCM only
                return std::nullopt;
            channels = qFromLittleEndian<quint16>(p + 2);
            sound.sampleRate = int(qFromLittleEndian<quint32>(p + 4));
            bits = qFromLittleEndian<quint16>(p + 14);
        } else if (id == "data") {
            sound.samples = file.mid(body, size);
        }
        // Chunks are padded to even length: a 5-byte body starting at 44 puts the next chunk at
        // 50.
        pos = body + size + (size & 1);
    }
    if (channels != 1 || bits != 16 || sound.sampleRate <= 0 || sound.samples.isEmpty())
        return std::nullopt;
    return sound;
}

void PulseSoundPlayer::play(const QString &name, double volume)
{
    auto it = m_cache.find(name);
    if (it == m_cache.end()) {
        QFile f(m_folder + QStringLiteral("/%1.wav").arg(name));
        std::optional<Sound> sound;
        if (f.open(QIODevice::ReadOnly))
            sound = decodeWav(f.readAll());
        if (!sound)
            Logger("sounds").error("sound %s is missing or not a 16-bit mono WAV: %s", qUtf8Printable(name),
                                   qUtf8Printable(f.fileName()));
        // Failures are cached as nullopt too, so a missing sound is read and logged once, not on
        // every call.
        it = m_cache.emplace(name, sound).first;
    }
    if (!it->second)
        return;
    Sound sound = *it->second;
    const double gain = std::clamp(volume, 0.0, 1.0);
    // On the worker pool: a sound blocks its thread while the server plays it.
    detachOnWorker([sound = std::move(sound), gain]() mutable {
        // data() detaches the shared byte array before the first write, so the cached samples keep
        // their full volume.
        auto *data = reinterpret_cast<qint16 *>(sound.samples.data());
        const auto count = sound.samples.size() / 2;
        // With gain at most 1 the product stays within 16 bits: 20000 at 0.5 becomes 10000.
        for (qsizetype i = 0; i < count; ++i)
            data[i] = qint16(std::lround(qFromLittleEndian(data[i]) * gain));
        pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(sound.sampleRate), 1};
        int error = 0;
        pa_simple *stream = pa_simple_new(nullptr, "Sorvin", PA_STREAM_PLAYBACK, nullptr, "feedback", &spec,
                                          nullptr, nullptr, &error);
        if (!stream)
            return;  // no sound server: feedback sounds are optional
        pa_simple_write(stream, sound.samples.constData(), size_t(sound.samples.size()), &error);
        // Waits until everything written has been played; freeing the stream right after the write
        // would cut the sound off.
        pa_simple_drain(stream, &error);
        pa_simple_free(stream);
    });
}

}  // namespace sorvin
