/*
 * Turns one description of how the dictation key reaches the program (way, desktop, program,
 * keysym and the consent flag) into the words, config lines and settings page a user needs to set
 * it up. The methods are const and build their answers afresh, so they can be called in any order.
 * Most of them switch on the way first, then on the desktop where its instructions differ. Their
 * answers must agree: steps() ends with a colon or says "below" where pasteLines() supplies the
 * text, and settingsButtonTitle() follows settingsPage(). An empty string means there is nothing
 * to show.
 */
#include "shell/KeyGuide.h"

namespace sorvin {

namespace {

// Sway and Hyprland match in any letter case, so "Sway" and "sway" are the same; KDE, and GNOME
// further down, must match exactly, or the general wording is used.
bool isSway(const QString &desktop) { return desktop.compare(QLatin1String("sway"), Qt::CaseInsensitive) == 0; }
bool isHyprland(const QString &desktop) { return desktop.compare(QLatin1String("Hyprland"), Qt::CaseInsensitive) == 0; }
bool isKde(const QString &desktop) { return desktop == QLatin1String("KDE"); }

// Hyprland matches a modifier's release with that modifier still among the held ones.
QString hyprlandModifier(const QString &keysym)
{
    // A prefix test covers the left and right keys alike: Control_L and Control_R both give CTRL.
    if (keysym.startsWith(QLatin1String("Control")))
        return QStringLiteral("CTRL");
    if (keysym.startsWith(QLatin1String("Alt")))
        return QStringLiteral("ALT");
    if (keysym.startsWith(QLatin1String("Super")))
        return QStringLiteral("SUPER");
    // A key that is no modifier, such as F9, leaves the modifier field of the release binding
    // empty.
    return {};
}

// The desktop that asks for the keyboard at each start, as the sentence begins.
QString consentAsker(const QString &desktop) { return desktop.isEmpty() ? QStringLiteral("The desktop") : desktop; }

// Opens a sentence that the caller continues with a comma: "On GNOME" for a known desktop, "In
// this Wayland session" for an empty name.
QString onDesktop(const QString &desktop)
{
    return desktop.isEmpty() ? QStringLiteral("In this Wayland session") : QStringLiteral("On ") + desktop;
}

}  // namespace

// The trigger counts only for a desktop shortcut; the ways that hear the key itself use the label
// and cap as given.
KeyGuide::Naming KeyGuide::naming(const QString &keyLabel, const QString &keyCap, const QString &trigger) const
{
    switch (way) {
    case Way::x11Key:
    case Way::kdeLegacyX11Key:
    case Way::compositorBindings:
        return {keyLabel, keyCap, true, false};
    case Way::desktopShortcut:
        // Without a trigger there are no keys to name, so a general phrase stands in. With
        // "Ctrl+Alt+D" the label becomes "the Ctrl+Alt+D shortcut" and the cap is the trigger
        // itself.
        if (trigger.isEmpty())
            return {QStringLiteral("the Sorvin shortcut"), QStringLiteral("Shortcut"), false, false};
        return {QStringLiteral("the ") + trigger + QStringLiteral(" shortcut"), trigger, false, false};
    case Way::gnomeCustomShortcut:
        return {QStringLiteral("your Sorvin shortcut"), QStringLiteral("Shortcut"), false, true};
    }
    // Reached only if way holds none of the listed values. The switch has no default, so a
    // compiler can warn when a new way is added but not handled here.
    return {keyLabel, keyCap, true, false};
}

QString KeyGuide::tryNote() const
{
    // The sentence starts with a space so that it can be appended to another one; where it stands
    // alone, trimmed() takes the space off. Without the flag it is empty and adds nothing.
    const QString consent = asksConsentAtEachStart ? QLatin1Char(' ') + consentAsker(desktop) +
                                                         QStringLiteral(" asks for permission to type at each start of Sorvin.")
                                                   : QString();
    switch (way) {
    case Way::x11Key:
    case Way::kdeLegacyX11Key:
        return consent.trimmed();
    case Way::compositorBindings:
        if (isSway(desktop))
            return QStringLiteral("The key reaches Sorvin through the two lines of the key step in ~/.config/sway/config.");
        if (isHyprland(desktop))
            return QStringLiteral("The key reaches Sorvin through the two lines of the key step in ~/.config/hypr/hyprland.conf.");
        return QStringLiteral("The key reaches Sorvin through the two bindings of the key step.");
    case Way::desktopShortcut:
        if (isKde(desktop))
            return QStringLiteral("Change it in KDE's System Settings \u2192 Shortcuts \u2192 Sorvin.") + consent;
        if (desktop == QLatin1String("GNOME"))
            return QStringLiteral("Change it in Settings \u2192 Keyboard \u2192 View and Customize Shortcuts.") + consent;
        return consent.trimmed();
    case Way::gnomeCustomShortcut:
        return QStringLiteral("That is the custom shortcut you added on the key step, running ") + program +
               QStringLiteral(" --dictation-key toggle.") + consent;
    }
    return {};
}

QString KeyGuide::headline(const QString &trigger) const
{
    switch (way) {
    case Way::x11Key:
        return {};
    case Way::kdeLegacyX11Key:
        return QStringLiteral("On KDE the key itself works: Legacy X11 App Support lets Sorvin hear modifier keys.");
    case Way::desktopShortcut:
        // An empty trigger means that no shortcut is bound yet, and the headline says so rather
        // than telling the user to hold something.
        return trigger.isEmpty() ? onDesktop(desktop) + QStringLiteral(", dictation is a desktop shortcut, and none is bound yet.")
                                 : onDesktop(desktop) + QStringLiteral(", dictation is the desktop shortcut ") + trigger +
                                       QStringLiteral(": hold it to talk.");
    case Way::compositorBindings:
        return onDesktop(desktop) + QStringLiteral(", the key works through two bindings of your own that run ") + program +
               QStringLiteral(" --dictation-key.");
    case Way::gnomeCustomShortcut:
        return QStringLiteral("On GNOME 43\u201347 a shortcut cannot be held, so a custom shortcut starts and ends hands-free "
                              "dictation.");
    }
    return {};
}

QString KeyGuide::steps() const
{
    switch (way) {
    case Way::x11Key:
        return {};
    case Way::kdeLegacyX11Key:
        return QStringLiteral("Keep KDE's System Settings \u2192 Applications \u2192 Legacy X11 App Support at \u201cOnly Meta, "
                              "Control, Alt and Shift keys\u201d or above; at \u201cNever\u201d the key goes silent.");
    case Way::desktopShortcut:
        // The bare-key advice here is why settingsPage() sends KDE users to Legacy X11 App Support
        // and not to the shortcuts page.
        if (isKde(desktop))
            return QStringLiteral("Change the shortcut in KDE's System Settings \u2192 Shortcuts \u2192 Sorvin. A bare key such as "
                                  "right Ctrl cannot be a shortcut: to hold that instead, set KDE's System Settings \u2192 "
                                  "Applications \u2192 Legacy X11 App Support to \u201cOnly Meta, Control, Alt and Shift "
                                  "keys\u201d and start Sorvin again.");
        if (desktop == QLatin1String("GNOME"))
            return QStringLiteral("GNOME asks once which keys to use. Change them in Settings \u2192 Keyboard \u2192 View and "
                                  "Customize Shortcuts. A bare key such as right Ctrl cannot be a shortcut.");
        return QStringLiteral("The desktop chooses the keys, or asks you. A bare key such as right Ctrl cannot be a shortcut.");
    case Way::compositorBindings:
        if (isSway(desktop))
            return QStringLiteral("Add these lines to ~/.config/sway/config, then reload sway (Super+Shift+C):");
        if (isHyprland(desktop))
            return QStringLiteral("Add these lines to ~/.config/hypr/hyprland.conf; Hyprland reloads it by itself:");
        return QStringLiteral("Bind the key's press to the first command and its release to the second in your compositor's "
                              "configuration:");
    case Way::gnomeCustomShortcut:
        // One command both starts and ends dictation here, since these shortcuts report no
        // release; pasteLines() gives the matching toggle command.
        return QStringLiteral("Open Settings \u2192 Keyboard \u2192 View and Customize Shortcuts \u2192 Custom Shortcuts, add one "
                              "with the command below and keys of your choice (not a bare modifier). Press it once to start "
                              "dictating, again to insert the text.") +
               (asksConsentAtEachStart ? QStringLiteral(" GNOME asks for permission to type at each start of Sorvin: this "
                                                        "GNOME cannot keep the answer.")
                                       : QString());
    }
    return {};
}

QString KeyGuide::pasteLines() const
{
    const QString down = program + QStringLiteral(" --dictation-key down");
    const QString up = program + QStringLiteral(" --dictation-key up");
    switch (way) {
    case Way::compositorBindings:
        // All values go into one arg() call, which fills the places in a single pass, so a percent
        // sign inside the program's path is not taken for a place. For Control_R the lines begin
        // "bindsym --no-repeat Control_R exec" and "bindsym --release Control_R exec". No-repeat
        // keeps a held key from running the down command again and again.
        if (isSway(desktop))
            return QStringLiteral("bindsym --no-repeat %1 exec %2\nbindsym --release %1 exec %3").arg(keysym, down, up);
        // The press line has an empty modifier field because nothing else is held yet; the release
        // line needs the key's own modifier. Control_R gives "bind = , Control_R, exec, …" and
        // "bindr = CTRL, Control_R, exec, …".
        if (isHyprland(desktop))
            return QStringLiteral("bind = , %1, exec, %2\nbindr = %4, %1, exec, %3").arg(keysym, down, up, hyprlandModifier(keysym));
        // Press first, release second: steps() refers to the two commands by that order.
        return down + QLatin1Char('\n') + up;
    case Way::gnomeCustomShortcut:
        return program + QStringLiteral(" --dictation-key toggle");
    case Way::x11Key:
    case Way::kdeLegacyX11Key:
    case Way::desktopShortcut:
        return {};
    }
    return {};
}

KeyGuide::SettingsPage KeyGuide::settingsPage() const
{
    switch (way) {
    case Way::kdeLegacyX11Key:
        return SettingsPage::legacyX11Apps;
    case Way::desktopShortcut:
        return isKde(desktop) ? SettingsPage::legacyX11Apps
               : desktop == QLatin1String("GNOME") ? SettingsPage::keyboardShortcuts
                                                   : SettingsPage::none;
    case Way::gnomeCustomShortcut:
        return SettingsPage::keyboardShortcuts;
    case Way::x11Key:
    case Way::compositorBindings:
        return SettingsPage::none;
    }
    return SettingsPage::none;
}

QString KeyGuide::settingsButtonTitle() const
{
    // Works from the page, not from the way, so the title cannot name a different page than the
    // one settingsPage() returns; no page gives an empty title.
    switch (settingsPage()) {
    case SettingsPage::legacyX11Apps:
        return QStringLiteral("Open Legacy X11 App Support\u2026");
    case SettingsPage::keyboardShortcuts:
        return QStringLiteral("Open Keyboard Shortcuts\u2026");
    case SettingsPage::none:
        return {};
    }
    return {};
}

}  // namespace sorvin
