#pragma once

#include "platform/AudioInput.h"

#include <QString>

#include <optional>
#include <vector>

namespace sorvin {

// An input device for the device menus and settings. Its identity in lists is its uid (the
// PulseAudio source name on Linux).
struct AudioInputDevice {
    QString uid;
    QString name;

    bool operator==(const AudioInputDevice &) const = default;

    // Every device that can record, in the system's order.
    static std::vector<AudioInputDevice> availableDevices(AudioInput &input = AudioInput::current())
    {
        std::vector<AudioInputDevice> out;
        for (const auto &source : input.sources()) {
            if (source.inputChannels > 0 && !source.uid.isEmpty() && !source.name.isEmpty())
                out.push_back({source.uid, source.name});
        }
        return out;
    }

    // The system's default input when it can record and has a uid and a name.
    static std::optional<AudioInputDevice> systemDefault(AudioInput &input = AudioInput::current())
    {
        const auto source = input.defaultSource();
        if (!source || source->inputChannels <= 0 || source->uid.isEmpty() || source->name.isEmpty())
            return std::nullopt;
        return AudioInputDevice{source->uid, source->name};
    }
};

}  // namespace sorvin
