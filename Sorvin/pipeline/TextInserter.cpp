#include "pipeline/TextInserter.h"

#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>

namespace sorvin {

FieldEditability probeFocusedField(Accessibility &accessibility, ProcessId pid)
{
    const AccessibleElementRef app = accessibility.applicationElement(pid);
    if (!app)
        return FieldEditability::undetermined;

    const Result<AccessibleElementRef> focused = app->focusedElement();
    if (!focused.ok()) {
        if (!hasAccessibilityCode(focused.error(), AccessibilityErrorCode::noValue))
            return FieldEditability::undetermined;
        const Result<int> windows = app->windowCount();
        return windows.ok() && windows.value() == 0 ? FieldEditability::notEditable : FieldEditability::undetermined;
    }
    const AccessibleElementRef &element = focused.value();
    if (!element)
        return FieldEditability::undetermined;

    const Result<AccessibleRole> role = element->role();
    if (!role.ok())
        return FieldEditability::undetermined;
    switch (role.value()) {
    case AccessibleRole::textField:
    case AccessibleRole::textArea:
    case AccessibleRole::comboBox:
    case AccessibleRole::webArea:
        return FieldEditability::editable;
    default:
        break;
    }
    if (element->selectedTextRange().ok())
        return FieldEditability::editable;
    const Result<bool> settable = element->isValueSettable();
    return settable.ok() && settable.value() ? FieldEditability::editable : FieldEditability::notEditable;
}

std::optional<bool> caretFollowsAWord(Accessibility &accessibility, ProcessId pid)
{
    const AccessibleElementRef app = accessibility.applicationElement(pid);
    if (!app)
        return std::nullopt;
    const Result<AccessibleElementRef> focused = app->focusedElement();
    if (!focused.ok() || !focused.value())
        return std::nullopt;
    const AccessibleElementRef &element = focused.value();
    const Result<Utf16Range> caret = element->selectedTextRange();
    if (!caret.ok())
        return std::nullopt;
    if (caret.value().location <= 0)
        return false;
    const Result<QString> value = element->value();
    if (!value.ok() || caret.value().location > value.value().size())
        return std::nullopt;
    // Half of a character outside the basic plane (an emoji, say): no white space lives there.
    const QChar last = value.value().at(caret.value().location - 1);
    return last.isSurrogate() || !last.isSpace();
}

void enableManualAccessibility(Accessibility &accessibility, ProcessId pid)
{
    detachOnWorker([&accessibility, pid] { accessibility.setManualAccessibility(pid); });
}

TextInserter::TextInserter(Pasteboard &pasteboard, KeySynthesizer &keys, Accessibility &accessibility,
                           Workspace &workspace)
    : m_pasteboard(pasteboard), m_keys(keys), m_accessibility(accessibility), m_workspace(workspace)
{
    // A paste still due when the program quits puts the user's pasteboard back first.
    if (auto *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, &m_quitReceiver, [this] { restorePending(); });
    m_activation = m_workspace.observeActivation([this](const RunningApp &app) {
        if (m_lastPaste && app.pid != m_lastPaste->pid)
            m_lastPaste.reset();
    });
}

void TextInserter::noteUserInput(bool key)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (key && m_chordEchoes > 0 && Clock::current().now() <= m_echoesUntil) {
        --m_chordEchoes;
        return;
    }
    m_lastPaste.reset();
}

bool TextInserter::followsOwnPaste(ProcessId pid) const
{
    return m_lastPaste && m_lastPaste->pid == pid && !m_lastPaste->endedInSpace;
}

void TextInserter::setOwnApp(QString appId, std::function<bool()> focusTakesText)
{
    SORVIN_MAIN_THREAD_ONLY();
    m_ownAppId = std::move(appId);
    m_ownFocusTakesText = std::move(focusTakesText);
}

bool TextInserter::isOwnApp(const RunningApp &app) const
{
    return app.pid == ProcessId(QCoreApplication::applicationPid()) || (!m_ownAppId.isEmpty() && app.appId == m_ownAppId);
}

// Sorvin's own field takes the text straight, as typed. A paste would have Sorvin's windows read
// the desktop's clipboard through the X server, and on Wayland the offer they wait for is served
// by the very thread that waits.
TextInserter::InsertResult TextInserter::insertIntoOwnField(ProcessId pid, const QString &text, const Posted &posted)
{
    const AccessibleElementRef app = m_accessibility.applicationElement(pid);
    const Result<AccessibleElementRef> focused = app ? app->focusedElement() : Result<AccessibleElementRef>(AccessibleElementRef());
    const Status inserted = focused.ok() && focused.value() ? focused.value()->setSelectedText(text)
                            : focused.ok() ? Status(accessibilityError(AccessibilityErrorCode::noValue, QStringLiteral("nothing has focus")))
                                           : Status(focused.error());
    if (!inserted.ok()) {
        m_lastFailure = DeliveryFailure::of(DeliveryFailure::Kind::refused,
                                            QStringLiteral("Sorvin's own field did not take the text: %1").arg(inserted.error().description));
        return InsertResult::pasteFailed;
    }
    m_lastPaste = LastPaste{pid, !text.isEmpty() && text.back().isSpace()};
    if (posted)
        posted(true);
    return InsertResult::pasted;
}

bool TextInserter::pastesPrimaryOnShiftInsert(const QString &appId)
{
    // By desktop-file id where the catalogue names one, else by WM_CLASS.
    static const QSet<QString> family{
        QStringLiteral("debian-xterm"), QStringLiteral("debian-uxterm"), QStringLiteral("xterm"),
        QStringLiteral("XTerm"),        QStringLiteral("uxterm"),        QStringLiteral("UXTerm"),
        QStringLiteral("rxvt-unicode"), QStringLiteral("urxvt"),         QStringLiteral("URxvt"),
        QStringLiteral("rxvt"),         QStringLiteral("Rxvt"),
    };
    return family.contains(appId);
}

namespace {

// Puts the snapshot back, or for a secret only takes our text away.
void putBack(const PasteboardSnapshot &snapshot, Pasteboard &pasteboard, std::int64_t changeCount)
{
    if (!snapshot.isConcealed()) {
        snapshot.restore(pasteboard, changeCount);
        return;
    }
    // A secret is never put back; our text is removed unless somebody wrote since.
    if (pasteboard.changeCount() == changeCount)
        pasteboard.clearContents();
}

}  // namespace

Task<TextInserter::InsertResult> TextInserter::insert(QString text, ToneCategory tone, Posted posted)
{
    SORVIN_MAIN_THREAD_ONLY();
    m_lastFailure.reset();
    if (m_accessibility.isSecureInputEnabled())
        co_return InsertResult::secureInput;

    const std::optional<RunningApp> front = m_workspace.frontmostApplication();
    if (front) {
        const bool own = isOwnApp(*front);
        const FieldEditability field = !own ? probeFocusedField(m_accessibility, front->pid)
                                       : m_ownFocusTakesText && m_ownFocusTakesText() ? FieldEditability::editable
                                                                                      : FieldEditability::notEditable;
        if (field == FieldEditability::notEditable)
            co_return InsertResult::notEditable;
        // A terminal's screen is not the line being edited: its text says nothing of the caret,
        // and only a paste right after our own there, with no key or click between, follows a
        // word. Elsewhere the same holds where the field does not tell.
        const auto followsAWord = [&] {
            if (tone == ToneCategory::terminal)
                return followsOwnPaste(front->pid);
            return caretFollowsAWord(m_accessibility, front->pid).value_or(followsOwnPaste(front->pid));
        };
        if (!text.isEmpty() && !text.front().isSpace() && followsAWord())
            text.prepend(u' ');
        if (own)
            co_return insertIntoOwnField(front->pid, text, posted);
    }
    m_lastPaste.reset();
    // A desktop that lets keys in only by consent asks for it here, before the pasteboard is
    // touched: a refusal leaves the user's contents as they are.
    const Status ready = co_await m_keys.prepare();
    if (!ready.ok()) {
        // The backend's sentence becomes a clause of the log's "not pasted: …; …" line.
        QString reason = ready.error().description;
        if (reason.endsWith(u'.'))
            reason.chop(1);
        const bool userSaidNo = ready.error().code == KeySynthesizer::kConsentRefused;
        m_lastFailure = DeliveryFailure::of(userSaidNo ? DeliveryFailure::Kind::consentRefused : DeliveryFailure::Kind::refused, reason);
        co_return InsertResult::pasteFailed;
    }
    // The consent dialog held the focus while it was up, and the desktop gives it back a moment
    // after the answer: a chord sent before would go to the dialog, or nowhere. Bounded, and the
    // chord goes either way: the app in front is only as sure as the desktop's word on it, and
    // only the app's read counts the paste as inserted.
    if (front)
        co_await waitUntilInFront(front->pid);
    Pasteboard *primary = front && pastesPrimaryOnShiftInsert(front->appId) ? m_pasteboard.primarySelection() : nullptr;

    auto delivery = std::make_shared<Delivery>();
    std::function<void()> read;
    std::optional<ProcessId> reader;
    if (front) {
        reader = front->pid;
        read = [delivery] {
            delivery->read = true;
            if (delivery->chordOut)
                delivery->announce(true);
        };
    }
    // An earlier paste still waiting to put the user's contents back does it now: what the
    // pasteboard holds is that paste's text, not what this one must restore.
    restorePending();
    std::optional<PasteboardSnapshot> saved = co_await PasteboardSnapshot::save(m_pasteboard);
    std::optional<PasteboardSnapshot> primarySnapshot;
    if (saved && primary)
        primarySnapshot = co_await PasteboardSnapshot::save(*primary);
    if (!saved || (primary && !primarySnapshot)) {
        m_lastFailure = DeliveryFailure::of(DeliveryFailure::Kind::refused,
                                            QStringLiteral("the clipboard's contents could not be read in time to be put back"));
        co_return InsertResult::clipboardKept;
    }
    PasteboardSnapshot snapshot = std::move(*saved);
    DeliveryStatus wrote;
    const std::int64_t changeCount = writeTransient(text, m_pasteboard, reader, read, &wrote);
    const bool watched = reader && m_pasteboard.watchesReader();
    std::int64_t primaryChangeCount = 0;
    if (primary) {
        primaryChangeCount = writeTransient(text, *primary, reader, read, wrote.ok() ? &wrote : nullptr);
    }
    // A text that did not get onto the pasteboard must not be pasted: the chord would paste what
    // was there before.
    const bool written = changeCount != snapshot.changeCount && (!primary || primaryChangeCount != primarySnapshot->changeCount);
    DeliveryStatus chord = wrote;
    if (written && wrote.ok()) {
        m_pasteboard.pasteChordSent();
        if (primary)
            primary->pasteChordSent();
        chord = primary ? postSelectionPaste() : postPaste(tone);
    }
    else if (wrote.ok())
        chord = DeliveryFailure::of(DeliveryFailure::Kind::refused, QStringLiteral("the text did not get onto the clipboard"));

    if (!chord.ok()) {
        m_lastFailure = chord.failure();
        snapshot.restore(m_pasteboard, changeCount);
        if (primary)
            primarySnapshot->restore(*primary, primaryChangeCount);
        co_return InsertResult::pasteFailed;
    }

    if (front) {
        m_lastPaste = LastPaste{front->pid, !text.isEmpty() && text.back().isSpace()};
        m_chordEchoes = 1;  // the V or Insert key of the chord; modifiers are no input
        m_echoesUntil = Clock::current().now() + seconds(kChordEchoSeconds);
    }

    // At most one restore is due: this paste's, of what the user had.
    const std::uint64_t id = m_nextPendingID++;
    m_pendingRestore = PendingRestore{id,          std::move(snapshot), changeCount, std::move(primarySnapshot),
                                      primaryChangeCount, delivery};
    delivery->posted = std::move(posted);
    delivery->chordOut = true;
    if (delivery->read)
        delivery->announce(true);

    // The target reads the pasteboard asynchronously; give it time. A cancelled sleep restores now.
    co_await sleepFor(seconds(kRestoreDelaySeconds));

    // Never read after the chord: no app took the text (a layout whose chord is no paste, a window
    // that never asks, an app that ignores the chord while a clipboard manager read the text
    // before it). Where no read can be seen at all, a paste is no more known to have landed. The
    // text stays on the pasteboard for the user's own Ctrl+V. The failure is known before
    // `posted` hears of it.
    const bool unread = !delivery->read;
    if (unread) {
        m_lastPaste.reset();
        const QString why = watched ? QStringLiteral("the app in front never read the pasted text")
                            : front ? QStringLiteral("Sorvin cannot see whether the app in front read the pasted text")
                                    : QStringLiteral("no app was in front to read the pasted text");
        m_lastFailure = DeliveryFailure::of(DeliveryFailure::Kind::notRead, why);
    }
    delivery->announce(delivery->read);
    if (m_pendingRestore && m_pendingRestore->id == id) {
        if (unread)
            m_pendingRestore.reset();
        else
            restorePending();
    }
    co_return unread ? InsertResult::notRead : InsertResult::pasted;
}

Task<void> TextInserter::waitUntilInFront(ProcessId pid)
{
    const auto inFront = [this, pid] {
        const std::optional<RunningApp> now = m_workspace.frontmostApplication();
        return !now || now->pid == pid;  // nobody known in front: nothing to wait for
    };
    const Instant until = Clock::current().now() + seconds(kFocusReturnSeconds);
    while (!inFront() && Clock::current().now() < until)
        co_await sleepFor(seconds(kFocusLookSeconds));
}

void TextInserter::restorePending()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!m_pendingRestore)
        return;
    PendingRestore pending = std::move(*m_pendingRestore);
    m_pendingRestore.reset();

    if (pending.delivery)
        pending.delivery->announce(pending.delivery->read);
    putBack(pending.snapshot, m_pasteboard, pending.changeCount);
    if (pending.primarySnapshot) {
        if (Pasteboard *primary = m_pasteboard.primarySelection())
            putBack(*pending.primarySnapshot, *primary, pending.primaryChangeCount);
    }
}

KeyCode TextInserter::pasteKeyCode()
{
    const std::optional<KeyboardLayout> layout = m_keys.currentLayout();
    if (!layout)
        return kFallbackPasteKeyCode;
    if (!layout->id.isEmpty() && m_cachedLayoutId && *m_cachedLayoutId == layout->id && m_cachedKeyCode)
        return *m_cachedKeyCode;
    const KeyCode code = keyCodeForV(*layout).value_or(kFallbackPasteKeyCode);
    m_cachedLayoutId = layout->id;
    m_cachedKeyCode = code;
    return code;
}

std::optional<KeyCode> TextInserter::keyCodeForV(const KeyboardLayout &layout)
{
    return m_keys.keyCodeTyping(layout, U'v');
}

DeliveryStatus TextInserter::postSelectionPaste()
{
    SORVIN_MAIN_THREAD_ONLY();
    const std::optional<KeyboardLayout> layout = m_keys.currentLayout();
    const std::optional<KeyCode> insert = layout ? m_keys.keyCodeOf(*layout, NamedKey::insert) : std::nullopt;
    if (!insert)
        return DeliveryFailure::of(DeliveryFailure::Kind::noBackend, QStringLiteral("the keyboard layout has no Insert key"));
    return m_keys.postKeyChord(*insert, KeyModifiers(KeyModifier::shift));
}

DeliveryStatus TextInserter::postPaste(ToneCategory tone)
{
    SORVIN_MAIN_THREAD_ONLY();
    const KeyCode key = pasteKeyCode();
    const KeyModifiers modifiers = tone == ToneCategory::terminal ? (KeyModifier::control | KeyModifier::shift)
                                                                  : KeyModifiers(KeyModifier::control);
    return m_keys.postKeyChord(key, modifiers);
}

}  // namespace sorvin
