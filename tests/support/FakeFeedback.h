#pragma once

#include "platform/MicrophoneAccess.h"
#include "platform/SoundPlayer.h"

#include <QString>

#include <utility>
#include <vector>

namespace sorvin::test {

class FakeSoundPlayer final : public SoundPlayer {
public:
    std::vector<std::pair<QString, double>> played;
    void play(const QString &name, double volume) override { played.emplace_back(name, volume); }
    QStringList names() const
    {
        QStringList out;
        for (const auto &p : played)
            out << p.first;
        return out;
    }
};

class FakeMicrophoneAccess final : public MicrophoneAccess {
public:
    Status value = Status::authorized;
    int requests = 0;
    Status status() const override { return value; }
    void request() override { ++requests; }
};

}  // namespace sorvin::test
