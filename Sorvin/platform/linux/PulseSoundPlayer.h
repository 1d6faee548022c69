#pragma once

#include "platform/SoundPlayer.h"

#include <QByteArray>
#include <QString>

#include <map>

namespace sorvin {

// Plays Sorvin's own short WAV sounds (compiled-in resources ":/sounds/<name>.wav") on the
// default PulseAudio sink, each on a short-lived thread of its own so the main thread never waits.
class PulseSoundPlayer final : public SoundPlayer {
public:
    void play(const QString &name, double volume) override;

    struct Sound {
        int sampleRate = 0;
        QByteArray samples;  // 16-bit little-endian mono
    };
    // Reads a 16-bit PCM mono WAV; nullopt for anything else.
    static std::optional<Sound> decodeWav(const QByteArray &file);

private:
    std::map<QString, std::optional<Sound>> m_cache;
};

}  // namespace sorvin
