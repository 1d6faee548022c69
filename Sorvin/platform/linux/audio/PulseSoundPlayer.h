#pragma once

#include "platform/SoundPlayer.h"

#include <QByteArray>
#include <QString>

#include <map>

namespace sorvin {

// Plays Sorvin's own short WAV sounds ("<folder>/<name>.wav", among the program's resources) on
// the default PulseAudio sink, each on a short-lived thread of its own so the main thread never
// waits.
class PulseSoundPlayer final : public SoundPlayer {
public:
    explicit PulseSoundPlayer(QString folder) : m_folder(std::move(folder)) {}
    void play(const QString &name, double volume) override;

    struct Sound {
        int sampleRate = 0;
        QByteArray samples;  // 16-bit little-endian mono
    };
    // Reads a 16-bit PCM mono WAV; nullopt for anything else.
    static std::optional<Sound> decodeWav(const QByteArray &file);

private:
    QString m_folder;
    std::map<QString, std::optional<Sound>> m_cache;
};

}  // namespace sorvin
