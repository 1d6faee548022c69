/*
 * Gives Sorvin's widgets a description for screen readers. A factory registered with Qt hands out
 * a ControlAccessible for widgets that mix in AccessibleControl or carry a role property; the
 * others fall through to Qt's own descriptions. ControlAccessible asks the widget afresh for role,
 * state, value and press, so its answers follow the control without being told. Events go the
 * other way, through tellReaders, which serves both the watcher and the platform bridge.
 */
#include "shell/AccessibleControl.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace sorvin {
namespace {

// Name of the dynamic property in which setAccessibleRole keeps a role as an int.
constexpr char kRole[] = "sorvinAccessibleRole";

class ControlAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    ControlAccessible(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The value interface is offered only while the control has a value, so a plain button is
        // not presented as a slider. The cast matters: with two base classes, the void pointer
        // must point at the value part of the object.
        if (type == QAccessible::ValueInterface && value())
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return value() ? QVariant(value()->current) : QVariant(); }
    QVariant minimumValue() const override { return value() ? QVariant(value()->minimum) : QVariant(); }
    QVariant maximumValue() const override { return value() ? QVariant(value()->maximum) : QVariant(); }
    QVariant minimumStepSize() const override { return value() ? QVariant(value()->step) : QVariant(); }
    void setCurrentValue(const QVariant &v) override
    {
        // AccessibleControl is not a QObject, so dynamic_cast finds it where qobject_cast could
        // not. Disabled controls ignore the request, and the number is passed on without clamping
        // to the minimum and maximum.
        if (auto *control = dynamic_cast<AccessibleControl *>(widget()); control && widget()->isEnabled())
            control->setAccessibleValue(v.toDouble());
    }

    QAccessible::Role role() const override
    {
        // The property wins over the control's own role. It is read on each call because Qt keeps
        // the interface, and the role may be set after that was made.
        if (const QVariant role = widget()->property(kRole); role.isValid())
            return QAccessible::Role(role.toInt());
        if (const auto *control = dynamic_cast<const AccessibleControl *>(widget()))
            return control->accessibleRole();
        return QAccessibleWidget::role();
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value && value())
            return value()->text;
        QString out = QAccessibleWidget::text(t);
        // A label given another role still reads as its text.
        if (t == QAccessible::Name && out.isEmpty())
            if (const auto *label = qobject_cast<const QLabel *>(widget()))
                out = label->text();
        return out;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (const auto *button = qobject_cast<const QAbstractButton *>(widget()); button && button->isCheckable()) {
            state.checkable = true;
            state.checked = button->isChecked();
        }
        // The control adds its states before the focus check below, so a control that marks itself
        // disabled also loses focusable, even when its widget is enabled.
        if (const auto *control = dynamic_cast<const AccessibleControl *>(widget()))
            control->addAccessibleState(state);
        // What cannot be used is never a place to stop, nor what hands its focus to a child.
        if (state.disabled || widget()->focusProxy())
            state.focusable = false;
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (hasPress() && widget()->isEnabled() && !state().disabled)
            names.prepend(pressAction());
        return names;
    }
    void doAction(const QString &action) override
    {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (!widget()->isEnabled() || state().disabled)
            return;
        // On a later turn: pressing may change the page, deleting the control this call is on.
        QPointer<QWidget> target = widget();
        // The target is also the timer's context, so the call is dropped if the widget is deleted
        // first. Buttons are tried first and go through click(), which gives them their usual
        // signals.
        QTimer::singleShot(0, target, [target] {
            if (!target)
                return;
            if (auto *button = qobject_cast<QAbstractButton *>(target.data()))
                button->click();
            else if (auto *control = dynamic_cast<AccessibleControl *>(target.data()))
                control->accessiblePress();
        });
    }

private:
    std::optional<AccessibleControl::Value> value() const
    {
        const auto *control = dynamic_cast<const AccessibleControl *>(widget());
        return control ? control->accessibleValue() : std::nullopt;
    }
    bool hasPress() const
    {
        if (qobject_cast<const QAbstractButton *>(widget()))
            return true;
        const auto *control = dynamic_cast<const AccessibleControl *>(widget());
        return control && control->hasAccessiblePress();
    }
};

// Called by Qt when a widget is first described. Returning null lets Qt go on to its other
// factories; an interface that is returned belongs to Qt's cache, which deletes it.
QAccessibleInterface *describeControl(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (const auto *control = dynamic_cast<const AccessibleControl *>(widget))
        return new ControlAccessible(widget, control->accessibleRole());
    const QVariant role = widget->property(kRole);
    if (role.isValid())
        return new ControlAccessible(widget, QAccessible::Role(role.toInt()));
    return nullptr;
}

}  // namespace

AccessibleControl::AccessibleControl() { installAccessibleControls(); }

// For a widget without AccessibleControl, call this before a reader first asks about it: Qt caches
// the interface it made then, and a stock one does not look at this property.
void setAccessibleRole(QWidget *widget, QAccessible::Role role)
{
    installAccessibleControls();
    widget->setProperty(kRole, int(role));
}

namespace {
std::function<void(QAccessibleEvent &)> &readerWatcher()
{
    static std::function<void(QAccessibleEvent &)> watcher;
    return watcher;
}
}  // namespace

void announceStateChange(QWidget *widget, QAccessible::State changed)
{
    QAccessibleStateChangeEvent event(widget, changed);
    tellReaders(event);
}

void tellReaders(QAccessibleEvent &event)
{
    // The watcher is called whether or not a bridge is active, so events can be observed without a
    // screen reader.
    if (readerWatcher())
        readerWatcher()(event);
    if (QAccessible::isActive())
        QAccessible::updateAccessibility(&event);
}

void watchReaderEvents(std::function<void(QAccessibleEvent &)> watcher) { readerWatcher() = std::move(watcher); }

void installAccessibleControls()
{
    // A function-local static is initialised once, so the many calls, one from each
    // AccessibleControl constructor among them, register the factory a single time.
    static const bool installed = [] {
        QAccessible::installFactory(describeControl);
        return true;
    }();
    (void)installed;
}

}  // namespace sorvin
