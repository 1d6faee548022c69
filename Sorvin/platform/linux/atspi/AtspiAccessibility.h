#pragma once

#include "platform/Accessibility.h"

#include <memory>

namespace sorvin {

// Accessibility through AT-SPI2 (libatspi) on the session's accessibility bus. Every call is
// bounded by the 0.25 s time-out (atspi_set_timeout). AT-SPI counts text offsets in characters
// (code points); this backend converts them to and from UTF-16 units. Events arrive through the
// GLib main context that Qt's event loop runs. "Trusted" means the accessibility bus answers;
// asked to prompt, it first switches the session's accessibility on (org.a11y.Status IsEnabled)
// and logs what came of it.
// Main thread only, except setManualAccessibility.
class AtspiAccessibility final : public Accessibility {
public:
    AtspiAccessibility();
    ~AtspiAccessibility() override;
    AtspiAccessibility(const AtspiAccessibility &) = delete;
    AtspiAccessibility &operator=(const AtspiAccessibility &) = delete;

    bool isTrusted(bool prompt) override;
    AccessibleElementRef applicationElement(ProcessId pid) override;
    bool isSecureInputEnabled() override;
    void setManualAccessibility(ProcessId pid) override;

    struct Hub;

private:
    std::shared_ptr<Hub> m_hub;
};

// Deleting and inserting the text of one field, at offsets in the peer's units.
class PeerTextEdits {
public:
    virtual ~PeerTextEdits() = default;
    virtual Status deleteText(int start, int end) = 0;
    virtual Status insertText(int at, const QString &text) = 0;
};

// Replaces the text between `start` and `end`, which reads `replaced`, with `replacement`. An
// insertion that fails after the deletion puts `replaced` back; the insertion's error is returned.
Status replacePeerText(PeerTextEdits &edits, int start, int end, const QString &replaced, const QString &replacement);

// Offsets between code points (AT-SPI) and UTF-16 units (QString) in `text`; out-of-range
// offsets clamp to the text's end.
qsizetype utf16OffsetOfCodePoint(const QString &text, qsizetype codePoint);
qsizetype codePointOffsetOfUtf16(const QString &text, qsizetype utf16);

}  // namespace sorvin
