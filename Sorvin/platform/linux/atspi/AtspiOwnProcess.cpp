/*
 * Answers accessibility questions about this process's own windows from Qt's in-process
 * accessibility tree. A caller starts with ownProcessApplication(), asks it for the focused
 * element and gets an OwnElement, which keeps an accessibility id instead of a pointer. Its reads
 * and edits look that id up again, so a widget deleted in between turns into an error or a plain
 * "no". Nothing here sends notifications: the observe methods hand back empty subscriptions.
 */
#include "platform/linux/atspi/AtspiOwnProcess.h"

#include "platform/MainQueue.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

namespace sorvin {

namespace {

ProcessId ownPid() { return ProcessId(QCoreApplication::applicationPid()); }

Error gone() { return accessibilityError(AccessibilityErrorCode::failure, QStringLiteral("the element is gone")); }
Error ownProcessNotSupported(const char *what) { return accessibilityError(AccessibilityErrorCode::notSupported, QString::fromUtf8(what)); }

// Qt's widgets and their accessibility live on the main thread: every reach into them passes
// here, through interface() or windowCount().
QAccessibleInterface *focusedInterface()
{
    SORVIN_MAIN_THREAD_ONLY();
    QObject *focus = QGuiApplication::focusObject();
    // Null both when nothing has the focus and when Qt has no accessible interface for the focus
    // object; the callers treat the two alike.
    return focus ? QAccessible::queryAccessibleInterface(focus) : nullptr;
}

// A widget of Sorvin's own windows, held by Qt's accessibility id: Qt deletes an interface with
// its widget, and the id then finds nothing.
class OwnElement final : public AccessibleElement {
public:
    explicit OwnElement(QAccessible::Id id) : m_id(id) {}

    // Compares ids, so elements from two separate focusedElement() calls on one widget are the
    // same; an element of another class fails the cast and differs.
    bool isSameElement(const AccessibleElement &other) const override
    {
        const auto *o = dynamic_cast<const OwnElement *>(&other);
        return o && o->m_id == m_id;
    }
    ProcessId processId() const override { return ownPid(); }

    Result<AccessibleRole> role() override
    {
        QAccessibleInterface *face = interface();
        if (!face)
            return gone();
        switch (face->role()) {
        case QAccessible::EditableText:
            // Qt gives password, multi-line and single-line fields one role, so the state tells
            // them apart. The password flag is tested first: it must win whatever else is set.
            if (face->state().passwordEdit)
                return AccessibleRole::passwordField;
            return face->state().multiLine ? AccessibleRole::textArea : AccessibleRole::textField;
        case QAccessible::ComboBox: return AccessibleRole::comboBox;
        case QAccessible::WebDocument: return AccessibleRole::webArea;
        case QAccessible::Terminal: return AccessibleRole::terminal;
        default: return AccessibleRole::other;
        }
    }

    Result<QString> value() override
    {
        // Null for a deleted widget as well as for one without text, so both are reported as not
        // supported, where role() would say the element is gone.
        QAccessibleTextInterface *text = textInterface();
        if (!text)
            return ownProcessNotSupported("no text interface");
        return text->text(0, text->characterCount());
    }

    Result<bool> isValueSettable() override
    {
        QAccessibleInterface *face = interface();
        if (!face)
            return gone();
        // A widget may offer the editing interface while its state says read-only, so both must
        // agree.
        return face->editableTextInterface() && !face->state().readOnly;
    }

    Result<Utf16Range> selectedTextRange() override
    {
        QAccessibleTextInterface *text = textInterface();
        if (!text)
            return ownProcessNotSupported("no text interface");
        // Without a selection the caret counts as an empty range: a caret at 5 gives location 5,
        // length 0.
        int start = text->cursorPosition(), end = start;
        if (text->selectionCount() > 0)
            text->selection(0, &start, &end);
        // Keeps the length from going negative should the ends come back reversed: 8 and 3 become
        // location 3, length 5.
        if (start > end)
            std::swap(start, end);
        return Utf16Range{start, end - start};
    }

    Result<bool> isSelectedTextRangeSettable() override { return textInterface() != nullptr; }

    Status setSelectedTextRange(Utf16Range range) override
    {
        QAccessibleTextInterface *text = textInterface();
        if (!text)
            return ownProcessNotSupported("no text interface");
        // In a text of 10 characters, location 7 with length 3 passes and location 8 with length 3
        // is refused. Passing also bounds both ends by an int count, so the int casts below lose
        // nothing.
        if (range.location < 0 || range.length < 0 || range.end() > text->characterCount())
            return accessibilityError(AccessibilityErrorCode::failure, QStringLiteral("range outside the text"));
        if (range.length == 0) {
            // Goes from the last selection to the first, so that removing one does not shift the
            // indexes still to come.
            for (int i = text->selectionCount() - 1; i >= 0; --i)
                text->removeSelection(i);
            text->setCursorPosition(int(range.location));
        } else if (text->selectionCount() > 0) {
            // Rewrites selection 0, the one selectedTextRange() reads, where adding another could
            // leave two.
            text->setSelection(0, int(range.location), int(range.end()));
        } else {
            text->addSelection(int(range.location), int(range.end()));
        }
        return {};
    }

    Result<bool> isSelectedTextSettable() override { return isValueSettable(); }

    Status setSelectedText(const QString &replacement) override
    {
        QAccessibleInterface *face = interface();
        QAccessibleEditableTextInterface *editable = face ? face->editableTextInterface() : nullptr;
        if (!editable || face->state().readOnly)
            return ownProcessNotSupported("not editable");
        // With nothing selected this is the empty range at the caret, so the replacement is
        // inserted there.
        const Result<Utf16Range> range = selectedTextRange();
        if (!range.ok())
            return range.error();
        const int start = int(range.value().location);
        // The start was taken beforehand because the edit moves the selection. With 3 to 8
        // selected and a replacement of 2 characters, the caret ends up at 5.
        editable->replaceText(start, int(range.value().end()), replacement);
        if (QAccessibleTextInterface *text = face->textInterface())
            text->setCursorPosition(start + int(replacement.size()));
        return {};
    }

    Result<QRect> frame() override
    {
        QAccessibleInterface *face = interface();
        if (!face)
            return gone();
        return face->rect();
    }

    Result<AccessibleElementRef> focusedElement() override { return ownProcessNotSupported("not an application"); }
    Result<int> windowCount() override { return ownProcessNotSupported("not an application"); }
    // The callback is dropped, so a caller has to read the value again to notice a change.
    Subscription observeValueChanged(std::function<void()>) override { return {}; }
    Subscription observeFocusChanged(std::function<void()>) override { return {}; }

private:
    QAccessibleInterface *interface() const
    {
        SORVIN_MAIN_THREAD_ONLY();
        // The pointer belongs to Qt and may die with its widget: use it within one call and do not
        // store it.
        return QAccessible::accessibleInterface(m_id);
    }
    QAccessibleTextInterface *textInterface() const
    {
        QAccessibleInterface *face = interface();
        return face ? face->textInterface() : nullptr;
    }

    QAccessible::Id m_id;
};

// Carries no state, so any two instances stand for the same application and isSameElement() need
// only check the type.
class OwnApplication final : public AccessibleElement {
public:
    bool isSameElement(const AccessibleElement &other) const override { return dynamic_cast<const OwnApplication *>(&other); }
    ProcessId processId() const override { return ownPid(); }
    Result<AccessibleRole> role() override { return AccessibleRole::other; }
    Result<QString> value() override { return ownProcessNotSupported("an application"); }
    Result<bool> isValueSettable() override { return false; }
    Result<Utf16Range> selectedTextRange() override { return ownProcessNotSupported("an application"); }
    Result<bool> isSelectedTextRangeSettable() override { return false; }
    Status setSelectedTextRange(Utf16Range) override { return ownProcessNotSupported("an application"); }
    Result<bool> isSelectedTextSettable() override { return false; }
    Status setSelectedText(const QString &) override { return ownProcessNotSupported("an application"); }
    Result<QRect> frame() override { return ownProcessNotSupported("an application"); }

    Result<AccessibleElementRef> focusedElement() override
    {
        QAccessibleInterface *face = focusedInterface();
        // Reported as noValue, which a caller can tell from the failure that gone() gives for a
        // deleted element.
        if (!face)
            return accessibilityError(AccessibilityErrorCode::noValue, QStringLiteral("nothing has focus"));
        return AccessibleElementRef(std::make_shared<OwnElement>(QAccessible::uniqueId(face)));
    }

    Result<int> windowCount() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        int shown = 0;
        // Qt's list includes windows that are hidden: with three top-level windows and one of them
        // hidden, the count is 2.
        for (const QWindow *window : QGuiApplication::topLevelWindows())
            shown += window->isVisible() ? 1 : 0;
        return shown;
    }

    Subscription observeValueChanged(std::function<void()>) override { return {}; }
    Subscription observeFocusChanged(std::function<void()>) override { return {}; }
};

}  // namespace

AccessibleElementRef ownProcessApplication() { return std::make_shared<OwnApplication>(); }

bool ownFocusIsConcealed()
{
    const QAccessibleInterface *face = focusedInterface();
    // The same test as OwnElement::role() makes for a password field; false when nothing has the
    // focus.
    return face && face->role() == QAccessible::EditableText && face->state().passwordEdit;
}

}  // namespace sorvin
