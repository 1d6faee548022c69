#pragma once

namespace sorvin {

// What the first-run window knows of its permissions, kept current by a poll once a second,
// and when the poll must tell the application that the accessibility trust changed.
//
// The first poll reports the trust it finds even when it is what the window started with: on
// this desktop neither the key nor the microphone asks for a permission, so the trust never
// changes during the flow, and that first report is what starts watching the dictation key
// while the flow is shown (the key then works on the try-it page). Later polls report only a
// change.
class PermissionPoll {
public:
    PermissionPoll(bool micGranted, bool axGranted) : m_mic(micGranted), m_ax(axGranted) {}

    bool micGranted() const { return m_mic; }
    bool axGranted() const { return m_ax; }

    // One poll with what the system says now; true when the permissions-changed call is due.
    bool poll(bool micGranted, bool trusted)
    {
        m_mic = micGranted;
        const bool due = !m_reported || trusted != m_ax;
        m_ax = trusted;
        m_reported = true;
        return due;
    }

private:
    bool m_mic;
    bool m_ax;
    bool m_reported = false;
};

}  // namespace sorvin
