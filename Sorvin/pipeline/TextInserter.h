#pragma once

#include "dictation/ToneCategory.h"
#include "pipeline/PasteboardSnapshot.h"
#include "platform/Accessibility.h"
#include "platform/KeySynthesizer.h"
#include "platform/Task.h"
#include "platform/Workspace.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace sorvin {

enum class FieldEditability { editable = 0, notEditable = 1, undetermined = 2 };

// Whether the focused element of the app `pid` takes text. Every call is bounded by the
// accessibility time-out, so an unresponsive app answers `undetermined`.
FieldEditability probeFocusedField(Accessibility &accessibility, ProcessId pid);

// Asks the app's toolkit to expose its accessibility tree; runs on a worker, returns at once.
void enableManualAccessibility(Accessibility &accessibility, ProcessId pid);

// Puts dictated text at the text cursor of the app in front: the text goes on the pasteboard,
// a paste chord is pressed, and 0.6 s later the user's pasteboard is put back unless somebody
// wrote to it meanwhile. Main thread only.
class TextInserter {
public:
    enum class InsertResult { pasted = 0, pasteFailed = 1, secureInput = 2, notEditable = 3 };

    // Where no key of the layout types "v": the V key of the usual PC layout (evdev code 47 + 8).
    static constexpr KeyCode kFallbackPasteKeyCode = 55;
    static constexpr double kRestoreDelaySeconds = 0.6;

    TextInserter(Pasteboard &pasteboard, KeySynthesizer &keys, Accessibility &accessibility, Workspace &workspace);
    TextInserter(const TextInserter &) = delete;
    TextInserter &operator=(const TextInserter &) = delete;

    // `tone` is the tone of the app in front: terminals paste with Ctrl+Shift+V. `posted` runs once
    // the chord is out, before the wait for the target to read the text: what must outlive a quit
    // during that wait belongs there.
    Task<InsertResult> insert(QString text, ToneCategory tone = ToneCategory::other, std::function<void()> posted = {});

    // Sorvin's own windows: their app id and whether their focused widget takes text. The
    // accessibility bus is never asked about this process: that would be asking itself.
    void setOwnApp(QString appId, std::function<bool()> focusTakesText);

    // Carries out the due restore, if any (also run when the application quits).
    void restorePending();

    KeyCode pasteKeyCode();
    std::optional<KeyCode> keyCodeForV(const KeyboardLayout &layout);
    bool postPaste(ToneCategory tone);

    bool hasPendingRestore() const { return m_pendingRestore.has_value(); }

private:
    struct PendingRestore {
        std::uint64_t id = 0;
        PasteboardSnapshot snapshot;
        std::int64_t changeCount = 0;
    };

    Pasteboard &m_pasteboard;
    KeySynthesizer &m_keys;
    Accessibility &m_accessibility;
    Workspace &m_workspace;
    QString m_ownAppId;
    std::function<bool()> m_ownFocusTakesText;

    std::optional<PendingRestore> m_pendingRestore;
    std::uint64_t m_nextPendingID = 0;

    // The layout last looked up and the key found on it.
    std::optional<QString> m_cachedLayoutId;
    std::optional<KeyCode> m_cachedKeyCode;

    QObject m_quitReceiver;  // ends the quit connection with the inserter
};

}  // namespace sorvin
