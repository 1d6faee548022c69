#pragma once

namespace sorvin {

// Whether the user lets Sorvin use the microphone.
class MicrophoneAccess {
public:
    enum class Status { notDetermined, restricted, denied, authorized };
    virtual ~MicrophoneAccess() = default;
    virtual Status status() const = 0;
    // Asks when still undecided; the answer arrives later and is not reported.
    virtual void request() = 0;
};

}  // namespace sorvin
