#include "platform/linux/atspi/DesktopAccessibilitySwitch.h"

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/linux/atspi/SessionAccessibilityBus.h"

// GIO names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <optional>

namespace sorvin {

namespace {

// Read on the main thread once a second while a page shows it: a bus that hangs may not hold
// the window for long.
constexpr int kSwitchTimeoutMs = 500;
const char *const kSchema = "org.gnome.desktop.interface";
const char *const kKey = "toolkit-accessibility";

const Logger &switchLog()
{
    static const Logger logger("accessibility");
    return logger;
}

// The desktop's stored setting, or none where its schema is not installed (opening a missing
// schema would abort the process).
GSettings *toolkitSettings()
{
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source)
        return nullptr;
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (!schema)
        return nullptr;
    const bool hasKey = g_settings_schema_has_key(schema, kKey);
    g_settings_schema_unref(schema);
    return hasKey ? g_settings_new(kSchema) : nullptr;
}

std::optional<bool> storedSetting()
{
    GSettings *settings = toolkitSettings();
    if (!settings)
        return std::nullopt;
    const bool on = g_settings_get_boolean(settings, kKey);
    g_object_unref(settings);
    return on;
}

const QString &byHand()
{
    static const QString text = QStringLiteral(
        "Turn it on in your desktop's accessibility settings, or with: gsettings set org.gnome.desktop.interface "
        "toolkit-accessibility true — then log out and in again.");
    return text;
}

}  // namespace

bool DesktopAccessibilitySwitch::isOn()
{
    SORVIN_MAIN_THREAD_ONLY();
    const Result<bool> session = readSessionAccessibility(kSwitchTimeoutMs);
    if (session.ok() && session.value())
        return true;
    return storedSetting().value_or(false);
}

Status DesktopAccessibilitySwitch::turnOn()
{
    SORVIN_MAIN_THREAD_ONLY();
    const Status session = setSessionAccessibility(true, kSwitchTimeoutMs);
    bool stored = false;
    if (GSettings *settings = toolkitSettings()) {
        stored = g_settings_set_boolean(settings, kKey, TRUE);
        g_settings_sync();
        g_object_unref(settings);
    }
    if (!session.ok() && !stored) {
        switchLog().error("could not turn on the desktop's accessibility: %s", qPrintable(session.error().description));
        return Error::make(QStringLiteral("Sorvin could not turn accessibility on (") + session.error().description +
                               QStringLiteral("). ") + byHand(),
                           QStringLiteral("a11y-bus"));
    }
    switchLog().info("turned on the desktop's accessibility (session %s, stored setting %s)", session.ok() ? "on" : "unreachable",
               stored ? "on" : "not installed");
    return Status::success();
}

}  // namespace sorvin
