/*
 * Reads and writes one boolean D-Bus property through libdbus with blocking calls. Both public
 * functions pass a lambda to onSessionBus(), which opens a connection, runs the lambda and closes
 * the connection again. Get brings the flag back inside a variant, and Set sends it in one. A
 * failed call comes back as an Error that carries libdbus's own text where there is one.
 */
#include "platform/linux/atspi/SessionAccessibilityBus.h"

#include <dbus/dbus.h>

#include <functional>

namespace sorvin {

namespace {

const char *const kInterface = "org.a11y.Status";
const char *const kProperty = "IsEnabled";

Error busError(const char *what, DBusError &error)
{
    // Copied before the free, which releases the message. The free also resets the error, so
    // onSessionBus() can free it once more after the lambda.
    const QString why = dbus_error_is_set(&error) ? QString::fromUtf8(error.message) : QStringLiteral("no reply");
    dbus_error_free(&error);
    return Error::make(QString::fromUtf8(what) + QStringLiteral(": ") + why, QStringLiteral("a11y-bus"));
}

// Runs `call` on a private session connection, closed afterwards.
template <class T>
Result<T> onSessionBus(const std::function<Result<T>(DBusConnection *, DBusError &)> &call)
{
    DBusError error;
    dbus_error_init(&error);
    // libdbus lets only private connections be closed by their user; the shared one may serve
    // other code in the process.
    DBusConnection *bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!bus)
        return busError("no session bus", error);
    // A bus connection by default ends the whole process when the bus goes away.
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    Result<T> outcome = call(bus, error);
    dbus_error_free(&error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return outcome;
}

DBusMessage *propertiesCall(const char *method)
{
    return dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", method);
}

}  // namespace

Result<bool> readSessionAccessibility(int timeoutMs)
{
    return onSessionBus<bool>([timeoutMs](DBusConnection *bus, DBusError &error) -> Result<bool> {
        DBusMessage *get = propertiesCall("Get");
        if (!get)
            return Error::make(QStringLiteral("out of memory"), QStringLiteral("a11y-bus"));
        // libdbus takes the address of the string pointer, which is why the names are variables
        // and not literals.
        dbus_message_append_args(get, DBUS_TYPE_STRING, &kInterface, DBUS_TYPE_STRING, &kProperty, DBUS_TYPE_INVALID);
        DBusMessage *reply = dbus_connection_send_with_reply_and_block(bus, get, timeoutMs, &error);
        dbus_message_unref(get);
        if (!reply)
            return busError("the accessibility bus does not answer", error);
        bool enabled = false;
        DBusMessageIter it, variant;
        // A reply of any other shape than a variant holding a boolean leaves the flag false: it
        // reads as off, not as an error.
        if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&it, &variant);
            if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
                // dbus_bool_t is four bytes wide; reading straight into a bool would write past
                // it.
                dbus_bool_t value = FALSE;
                dbus_message_iter_get_basic(&variant, &value);
                enabled = value;
            }
        }
        dbus_message_unref(reply);
        return enabled;
    });
}

Status setSessionAccessibility(bool on, int timeoutMs)
{
    const Result<bool> set = onSessionBus<bool>([on, timeoutMs](DBusConnection *bus, DBusError &error) -> Result<bool> {
        DBusMessage *message = propertiesCall("Set");
        if (!message)
            return Error::make(QStringLiteral("out of memory"), QStringLiteral("a11y-bus"));
        DBusMessageIter it, variant;
        dbus_message_iter_init_append(message, &it);
        dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &kInterface);
        dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &kProperty);
        // Set takes its value as a variant, and the container must be closed before the message is
        // sent.
        dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &variant);
        dbus_bool_t value = on ? TRUE : FALSE;
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &value);
        dbus_message_iter_close_container(&it, &variant);
        DBusMessage *reply = dbus_connection_send_with_reply_and_block(bus, message, timeoutMs, &error);
        dbus_message_unref(message);
        if (!reply)
            return busError(on ? "the accessibility bus refused to turn on" : "the accessibility bus refused to turn off", error);
        // An error reply would have come back as null, so a reply here means that the property was
        // accepted.
        dbus_message_unref(reply);
        return true;
    });
    if (!set.ok())
        return set.error();
    return Status::success();
}

}  // namespace sorvin
