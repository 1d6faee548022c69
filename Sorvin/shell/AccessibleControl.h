#pragma once

// What Sorvin's drawn controls tell assistive technologies beyond what their widget class says:
// a card that is a radio button, a key cap that is text, a title that is a heading, with the
// states of their kind (checked, selected, unavailable) and a press action where they do
// something when pressed.

#include <QAccessible>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace sorvin {

// Mixed into a drawn control; readers then get its role, state and press from these.
class AccessibleControl {
public:
    AccessibleControl();
    virtual ~AccessibleControl() = default;
    virtual QAccessible::Role accessibleRole() const = 0;
    // Adds the control's own states (checked, selected…) to what the widget already says.
    virtual void addAccessibleState(QAccessible::State &state) const { (void)state; }
    // Whether pressing does something, and doing it. A QAbstractButton presses by clicking.
    virtual bool hasAccessiblePress() const { return false; }
    virtual void accessiblePress() {}

    // A control with a value (a progress bar, a slider) reads it in the units it shows.
    struct Value {
        double current = 0, minimum = 0, maximum = 0, step = 0;
        QString text;  // as shown: "6.5 s", "40 %"
    };
    virtual std::optional<Value> accessibleValue() const { return std::nullopt; }
    virtual void setAccessibleValue(double value) { (void)value; }
};

// Gives a widget (a stock label, a drawn text) a role of its own, such as a heading.
void setAccessibleRole(QWidget *widget, QAccessible::Role role);

// Tells readers that states of `widget` changed (`changed` marks which).
void announceStateChange(QWidget *widget, QAccessible::State changed);

// Hands `event` to the screen reader's bridge, when one listens, and to the watcher.
void tellReaders(QAccessibleEvent &event);
// Sees every event told to readers (tests, where no bridge runs); empty to stop.
void watchReaderEvents(std::function<void(QAccessibleEvent &)> watcher);

// Puts the descriptions in place; called once by every window before its widgets are asked for.
void installAccessibleControls();

}  // namespace sorvin
