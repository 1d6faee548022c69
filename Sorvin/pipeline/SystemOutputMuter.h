#pragma once

#include "platform/OutputAudio.h"
#include "platform/UserDefaults.h"

#include <QString>

#include <optional>
#include <variant>

namespace sorvin {

// Silences the default output while the user dictates and undoes exactly what it changed. A
// record in user defaults lets the next launch undo a muting that a crash left behind.
// Main thread only.
class SystemOutputMuter {
public:
    static inline const QString kPendingRestoreKey = QStringLiteral("outputMuterPendingRestore");

    // Performs the crash recovery.
    SystemOutputMuter(OutputAudio &audio, UserDefaults &defaults);
    SystemOutputMuter(const SystemOutputMuter &) = delete;
    SystemOutputMuter &operator=(const SystemOutputMuter &) = delete;

    void mute();
    void restore();

    bool isRestorePending() const { return m_restoration.has_value(); }

    // The record's text for a saved volume: the shortest decimal that reads back as `volume`.
    static QString volumeRecord(float volume);
    // A saved volume read back: a finite number in (0, 1] and nothing else, else nothing.
    static std::optional<float> parseVolumeRecord(const QString &text);

private:
    struct Unmute {
        OutputDeviceId device;
    };
    struct Volume {
        OutputDeviceId device;
        float previous;
    };
    using Restoration = std::variant<Unmute, Volume>;

    void recoverFromCrash();
    void muteBySwitch(OutputDeviceId device);
    void muteByVolume(OutputDeviceId device);

    OutputAudio &m_audio;
    UserDefaults &m_defaults;
    std::optional<Restoration> m_restoration;
};

}  // namespace sorvin
