/*
 * Turns the app in front into the choices one dictation works with. The Workspace overload reads
 * the front app and passes it to the other one, which looks up tone, clean-up level and output
 * language by the app's id. In each lookup the user's rule for that id wins; without one the tone
 * comes from the built-in table, the level from the general setting, and the language stays as
 * spoken. The result holds values only, so a dictation keeps its choices when the settings or the
 * front app change meanwhile.
 */
#include "pipeline/DictationContext.h"

namespace sorvin {

const std::map<QString, ToneCategory> &defaultToneTable()
{
    using T = ToneCategory;
    // A local static is initialised once, and C++ makes that initialisation thread-safe; callers
    // share the one table by const reference. Ids match exactly, so an app with several package
    // forms needs an entry for each: Slack has three, one for each way it is identified. An id in
    // another letter case finds nothing, which is why "Alacritty" keeps its capital.
    static const std::map<QString, ToneCategory> table{
        // The well-known apps by their vendors' reverse-DNS application ids.
        {QStringLiteral("com.apple.mail"), T::email},
        {QStringLiteral("com.microsoft.Outlook"), T::email},
        {QStringLiteral("com.readdle.SparkDesktop"), T::email},
        {QStringLiteral("com.superhuman.electron"), T::email},
        {QStringLiteral("com.tinyspeck.slackmacgap"), T::messaging},
        {QStringLiteral("com.apple.MobileSMS"), T::messaging},
        {QStringLiteral("com.hnc.Discord"), T::messaging},
        {QStringLiteral("net.whatsapp.WhatsApp"), T::messaging},
        {QStringLiteral("org.telegram.desktop"), T::messaging},
        {QStringLiteral("ru.keepcoder.Telegram"), T::messaging},
        {QStringLiteral("com.microsoft.teams2"), T::messaging},
        {QStringLiteral("com.apple.dt.Xcode"), T::code},
        {QStringLiteral("com.microsoft.VSCode"), T::code},
        {QStringLiteral("com.todesktop.230313mzl4w4u92"), T::code},
        {QStringLiteral("com.sublimetext.4"), T::code},
        {QStringLiteral("com.jetbrains.intellij"), T::code},
        {QStringLiteral("dev.zed.Zed"), T::code},
        {QStringLiteral("com.anthropic.claudefordesktop"), T::aiAssistant},
        {QStringLiteral("com.openai.chat"), T::aiAssistant},
        {QStringLiteral("com.apple.Terminal"), T::terminal},
        {QStringLiteral("com.googlecode.iterm2"), T::terminal},
        {QStringLiteral("com.mitchellh.ghostty"), T::terminal},
        {QStringLiteral("dev.warp.Warp-Stable"), T::terminal},
        {QStringLiteral("net.kovidgoyal.kitty"), T::terminal},
        {QStringLiteral("com.apple.iWork.Pages"), T::document},
        {QStringLiteral("com.microsoft.Word"), T::document},
        {QStringLiteral("com.apple.Notes"), T::document},
        {QStringLiteral("com.apple.TextEdit"), T::document},
        {QStringLiteral("md.obsidian"), T::document},
        {QStringLiteral("notion.id"), T::document},
        {QStringLiteral("com.google.Docs"), T::document},

        // The same apps, or the desktop's own counterpart of a system app, by their Linux
        // desktop-file ids (Debian packages, the vendors' packages and Flathub).
        {QStringLiteral("thunderbird"), T::email},
        {QStringLiteral("org.mozilla.Thunderbird"), T::email},
        {QStringLiteral("org.gnome.Evolution"), T::email},
        {QStringLiteral("org.gnome.Geary"), T::email},
        {QStringLiteral("org.kde.kmail2"), T::email},
        {QStringLiteral("slack"), T::messaging},
        {QStringLiteral("com.slack.Slack"), T::messaging},
        {QStringLiteral("discord"), T::messaging},
        {QStringLiteral("com.discordapp.Discord"), T::messaging},
        {QStringLiteral("code"), T::code},
        {QStringLiteral("com.visualstudio.code"), T::code},
        {QStringLiteral("sublime_text"), T::code},
        {QStringLiteral("com.jetbrains.IntelliJ-IDEA-Community"), T::code},
        {QStringLiteral("com.jetbrains.IntelliJ-IDEA-Ultimate"), T::code},
        {QStringLiteral("org.gnome.Terminal"), T::terminal},
        {QStringLiteral("org.kde.konsole"), T::terminal},
        {QStringLiteral("org.gnome.Console"), T::terminal},
        {QStringLiteral("xfce4-terminal"), T::terminal},
        {QStringLiteral("lxterminal"), T::terminal},
        {QStringLiteral("com.gexperts.Tilix"), T::terminal},
        {QStringLiteral("terminator"), T::terminal},
        {QStringLiteral("Alacritty"), T::terminal},
        {QStringLiteral("kitty"), T::terminal},
        {QStringLiteral("foot"), T::terminal},
        {QStringLiteral("debian-xterm"), T::terminal},
        {QStringLiteral("debian-uxterm"), T::terminal},
        {QStringLiteral("libreoffice-writer"), T::document},
        {QStringLiteral("obsidian"), T::document},
        {QStringLiteral("md.obsidian.Obsidian"), T::document},
        {QStringLiteral("org.gnome.TextEditor"), T::document},
        {QStringLiteral("org.gnome.gedit"), T::document},
    };
    return table;
}

// With a user rule that maps "code" to document, the first lookup returns document and the table's
// code entry is never reached. Without that rule the table gives code, and an id found in neither
// place gives other.
ToneCategory toneForApp(const QString &bundleId, const ToneOverrides &toneRules)
{
    // The user's rules come first, so even a rule that sets an app to other overrides the table's
    // entry.
    if (auto rule = toneRules.find(bundleId); rule != toneRules.end())
        return rule->second;
    const auto &table = defaultToneTable();
    if (auto entry = table.find(bundleId); entry != table.end())
        return entry->second;
    return ToneCategory::other;
}

DictationContext makeDictationContext(const std::optional<FrontApplication> &front, const ToneOverrides &toneRules,
                                      CleanupLevel cleanupLevel, const CleanupLevelOverrides &levelRules,
                                      const OutputLanguageOverrides &languageRules)
{
    DictationContext context;
    // A missing app and an app without an id both end up with an empty id, so the lookups below
    // need no separate case for them.
    context.bundleId = front && front->bundleIdentifier ? *front->bundleIdentifier : QString();
    // The name falls back to "Unknown" when there is no app, no name, or an empty name, so that
    // records and logs have something to show.
    context.appName = front && front->localizedName && !front->localizedName->isEmpty() ? *front->localizedName
                                                                                       : QStringLiteral("Unknown");
    // The lookup uses the id stored in the context and not the display name, which may be
    // translated or shared by several apps.
    context.tone = toneForApp(context.bundleId, toneRules);
    // A rule for this app replaces the general level altogether, in both directions: with a
    // general level of none an app can still have clean-up, and an app's rule of none turns it off
    // there.
    auto level = levelRules.find(context.bundleId);
    context.cleanupLevel = level != levelRules.end() ? level->second : cleanupLevel;
    // There is no general output language to fall back on: an app without a rule gets the text as
    // spoken.
    auto language = languageRules.find(context.bundleId);
    context.outputLanguage = language != languageRules.end() ? language->second : OutputLanguage::asSpoken;
    return context;
}

DictationContext makeDictationContext(Workspace &workspace, const ToneOverrides &toneRules, CleanupLevel cleanupLevel,
                                      const CleanupLevelOverrides &levelRules,
                                      const OutputLanguageOverrides &languageRules)
{
    // An unset value means that the workspace reports no app in front; the other overload then
    // fills in "Unknown" and the defaults.
    std::optional<FrontApplication> front;
    if (auto app = workspace.frontmostApplication()) {
        // The app is present from here on, even if both of its strings turn out empty.
        front = FrontApplication{};
        if (!app->name.isEmpty())
            front->localizedName = app->name;
        // The workspace reports an unknown value as an empty string, while FrontApplication marks
        // it by an unset optional; name and id are translated one by one, so either can be missing
        // alone.
        if (!app->appId.isEmpty())
            front->bundleIdentifier = app->appId;
    }
    return makeDictationContext(front, toneRules, cleanupLevel, levelRules, languageRules);
}

}  // namespace sorvin
