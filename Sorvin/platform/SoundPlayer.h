#pragma once

#include <QString>

namespace sorvin {

// Short feedback sounds by name ("Pop", "Morse", "Bottle"). A name without a sound plays nothing.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void play(const QString &name, double volume) = 0;
};

}  // namespace sorvin
