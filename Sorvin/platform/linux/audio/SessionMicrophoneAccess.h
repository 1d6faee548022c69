#pragma once

#include "platform/MicrophoneAccess.h"

namespace sorvin {

// A Linux desktop session has no per-app microphone permission: any program of the user may
// record from PulseAudio. The status is therefore "authorized"; a missing microphone is reported
// by the capture itself.
class SessionMicrophoneAccess final : public MicrophoneAccess {
public:
    Status status() const override { return Status::authorized; }
    void request() override {}
};

}  // namespace sorvin
