#include "pipeline/TextInserter.h"

#include <QCoreApplication>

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
}

void TextInserter::setOwnApp(QString appId, std::function<bool()> focusTakesText)
{
    m_ownAppId = std::move(appId);
    m_ownFocusTakesText = std::move(focusTakesText);
}

Task<TextInserter::InsertResult> TextInserter::insert(QString text, ToneCategory tone, std::function<void()> posted)
{
    if (m_accessibility.isSecureInputEnabled())
        co_return InsertResult::secureInput;

    if (const auto front = m_workspace.frontmostApplication()) {
        const bool own = !m_ownAppId.isEmpty() && front->appId == m_ownAppId;
        const FieldEditability field = !own ? probeFocusedField(m_accessibility, front->pid)
                                       : m_ownFocusTakesText && m_ownFocusTakesText() ? FieldEditability::editable
                                                                                      : FieldEditability::notEditable;
        if (field == FieldEditability::notEditable)
            co_return InsertResult::notEditable;
    }

    PasteboardSnapshot snapshot = PasteboardSnapshot::capture(m_pasteboard);
    const std::int64_t changeCount = writeTransient(text, m_pasteboard);

    if (!postPaste(tone)) {
        snapshot.restore(m_pasteboard, changeCount);
        co_return InsertResult::pasteFailed;
    }

    // A newer paste takes over: the earlier snapshot (the user's real contents were already
    // replaced by it) is dropped and this one restores what it captured.
    const std::uint64_t id = m_nextPendingID++;
    m_pendingRestore = PendingRestore{id, std::move(snapshot), changeCount};
    if (posted)
        posted();

    // The target reads the pasteboard asynchronously; give it time. A cancelled sleep restores now.
    co_await sleepFor(seconds(kRestoreDelaySeconds));

    if (m_pendingRestore && m_pendingRestore->id == id)
        restorePending();
    co_return InsertResult::pasted;
}

void TextInserter::restorePending()
{
    if (!m_pendingRestore)
        return;
    const PendingRestore pending = std::move(*m_pendingRestore);
    m_pendingRestore.reset();

    if (!pending.snapshot.isConcealed()) {
        pending.snapshot.restore(m_pasteboard, pending.changeCount);
        return;
    }
    // A secret is never put back; our text is removed unless somebody wrote since.
    if (m_pasteboard.changeCount() == pending.changeCount)
        m_pasteboard.clearContents();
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

bool TextInserter::postPaste(ToneCategory tone)
{
    const KeyCode key = pasteKeyCode();
    const KeyModifiers modifiers = tone == ToneCategory::terminal ? (KeyModifier::control | KeyModifier::shift)
                                                                  : KeyModifiers(KeyModifier::control);
    return m_keys.postKeyChord(key, modifiers);
}

}  // namespace sorvin
