#pragma once

#include "dictation/ToneCategory.h"
#include "pipeline/PasteboardSnapshot.h"
#include "platform/Accessibility.h"
#include "platform/Clock.h"
#include "platform/KeySynthesizer.h"
#include "platform/Task.h"
#include "platform/Workspace.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace sorvin {

enum class FieldEditability { editable = 0, notEditable = 1, undetermined = 2 };

// Whether the focused element of the app `pid` takes text. Every call is bounded by the
// accessibility time-out, so an unresponsive app answers `undetermined`.
FieldEditability probeFocusedField(Accessibility &accessibility, ProcessId pid);

// Whether the text before the caret of the focused field of the app `pid` ends in a character
// that is not white space; nothing where the field does not tell.
std::optional<bool> caretFollowsAWord(Accessibility &accessibility, ProcessId pid);

// Asks the app's toolkit to expose its accessibility tree; runs on a worker, returns at once.
void enableManualAccessibility(Accessibility &accessibility, ProcessId pid);

// Puts dictated text at the text cursor of the app in front: the text goes on the pasteboard,
// a paste chord is pressed, and 0.6 s later the user's pasteboard is put back unless somebody
// wrote to it meanwhile. Main thread only.
class TextInserter {
public:
    // `notRead`: the chord went out and no read of the text by the app in front (or the
    // compositor for it) was seen after it, whether the pasteboard saw other reads or can see
    // none; the text is left on the pasteboard, the user's contents are not put back.
    // `clipboardKept`: the user's clipboard could not be read whole in time (a huge text, an owner
    // that writes slowly); it is left as it is, nothing was pasted or put on it.
    enum class InsertResult { pasted = 0, pasteFailed = 1, secureInput = 2, notEditable = 3, notRead = 4, clipboardKept = 5 };

    // Where no key of the layout types "v": the V key of the usual PC layout (evdev code 47 + 8).
    static constexpr KeyCode kFallbackPasteKeyCode = 55;
    static constexpr double kRestoreDelaySeconds = 0.6;
    // How long after our chord its key press may come back through the key tap.
    static constexpr double kChordEchoSeconds = 0.5;
    // How long the paste waits for the app it is for to be in front again after the keys were
    // readied (the desktop's consent dialog takes the focus while it is up), and how often it
    // looks.
    static constexpr double kFocusReturnSeconds = 5.0;
    static constexpr double kFocusLookSeconds = 0.05;

    TextInserter(Pasteboard &pasteboard, KeySynthesizer &keys, Accessibility &accessibility, Workspace &workspace);
    TextInserter(const TextInserter &) = delete;
    TextInserter &operator=(const TextInserter &) = delete;

    // Runs once per paste, with whether the app in front was seen reading the text.
    using Posted = std::function<void(bool delivered)>;

    // `tone` is the tone of the app in front: terminals paste with Ctrl+Shift+V, the xterm family
    // with Shift+Insert from PRIMARY. The text is for the app in front alone: other clients (a
    // clipboard history tool) may not read it. `posted` runs once the app has read the text, or
    // once the wait for it is over (delivered false, also where nobody can tell who reads), and at
    // the latest when the program quits: what must outlive a quit belongs there. After a word,
    // where the field tells what precedes the caret, the text starts with a space.
    Task<InsertResult> insert(QString text, ToneCategory tone = ToneCategory::other, Posted posted = {});

    // Terminals that bind no paste to Ctrl+Shift+V and paste PRIMARY on Shift+Insert.
    static bool pastesPrimaryOnShiftInsert(const QString &appId);

    // Sorvin's own windows (this process, or its app id): whether their focused widget takes
    // text. Their text goes into that widget through its element, never through the clipboard;
    // the accessibility backend answers for this process from within, never over the bus.
    void setOwnApp(QString appId, std::function<bool()> focusTakesText);

    // Carries out the due restore, if any (also run when the application quits).
    void restorePending();

    // A key press (`key`) or a click the key tap saw: the caret may have moved since the last
    // paste. The echo of our own paste chord, just after it, is not the user's.
    void noteUserInput(bool key);
    // Whether the next paste into `pid` directly follows a paste of ours that ended in a word:
    // nothing reached the app since, so the caret is still behind it.
    bool followsOwnPaste(ProcessId pid) const;

    KeyCode pasteKeyCode();
    std::optional<KeyCode> keyCodeForV(const KeyboardLayout &layout);
    DeliveryStatus postPaste(ToneCategory tone);
    // Shift+Insert, the xterm family's paste of PRIMARY.
    DeliveryStatus postSelectionPaste();

    // Why the last insertion did not paste (`pasteFailed`, `notRead`), as its backend said: the
    // desktop refused, no session, the app never read it. Nothing after one that pasted.
    const std::optional<DeliveryFailure> &lastFailure() const { return m_lastFailure; }

    bool hasPendingRestore() const { return m_pendingRestore.has_value(); }

private:
    // Until `pid` is in front again, at most kFocusReturnSeconds.
    Task<void> waitUntilInFront(ProcessId pid);
    // Whether the app in front has read the text, and who is told.
    struct Delivery {
        bool read = false;
        bool chordOut = false;
        Posted posted;
        void announce(bool delivered)
        {
            if (auto told = std::exchange(posted, nullptr))
                told(delivered);
        }
    };

    struct PendingRestore {
        std::uint64_t id = 0;
        PasteboardSnapshot snapshot;
        std::int64_t changeCount = 0;
        // PRIMARY as it was, for a paste through it.
        std::optional<PasteboardSnapshot> primarySnapshot;
        std::int64_t primaryChangeCount = 0;
        std::shared_ptr<Delivery> delivery;
    };

    Pasteboard &m_pasteboard;
    KeySynthesizer &m_keys;
    Accessibility &m_accessibility;
    Workspace &m_workspace;
    bool isOwnApp(const RunningApp &app) const;
    InsertResult insertIntoOwnField(ProcessId pid, const QString &text, const Posted &posted);

    QString m_ownAppId;
    std::function<bool()> m_ownFocusTakesText;

    std::optional<PendingRestore> m_pendingRestore;
    std::uint64_t m_nextPendingID = 0;
    std::optional<DeliveryFailure> m_lastFailure;
    // Our last paste, as long as no key, click or other app came between it and the next.
    struct LastPaste {
        ProcessId pid = 0;
        bool endedInSpace = false;
    };
    std::optional<LastPaste> m_lastPaste;
    int m_chordEchoes = 0;  // key presses of our own chord still to come back through the key tap
    Instant m_echoesUntil{};
    Subscription m_activation;

    // The layout last looked up and the key found on it.
    std::optional<QString> m_cachedLayoutId;
    std::optional<KeyCode> m_cachedKeyCode;

    QObject m_quitReceiver;  // ends the quit connection with the inserter
};

}  // namespace sorvin
