#pragma once

// The per-dictation choices derived from the app in front: its tone, clean-up level and output
// language, merged from the user's per-app rules and the built-in table of well-known apps.

#include "dictation/AppSettings.h"
#include "dictation/ToneCategory.h"
#include "platform/Workspace.h"

#include <QString>

#include <map>
#include <optional>

namespace sorvin {

// The app in front as the workspace reports it; either value may be missing.
struct FrontApplication {
    std::optional<QString> localizedName;
    std::optional<QString> bundleIdentifier;  // on Linux the desktop-file id, else WM_CLASS
};

struct DictationContext {
    QString appName;
    QString bundleId;
    ToneCategory tone = ToneCategory::other;
    CleanupLevel cleanupLevel = CleanupLevel::none;
    OutputLanguage outputLanguage = OutputLanguage::asSpoken;

    bool operator==(const DictationContext &) const = default;
};

// Exact, case-sensitive app ids → tone. Built once on first use.
const std::map<QString, ToneCategory> &defaultToneTable();

// The user's rule for the app, else the table's entry, else `other`.
ToneCategory toneForApp(const QString &bundleId, const ToneOverrides &toneRules);

// A snapshot: later changes to the rules or to the front app do not change it.
DictationContext makeDictationContext(const std::optional<FrontApplication> &front, const ToneOverrides &toneRules,
                                      CleanupLevel cleanupLevel, const CleanupLevelOverrides &levelRules,
                                      const OutputLanguageOverrides &languageRules);
// The same for whatever app the workspace has in front now.
DictationContext makeDictationContext(Workspace &workspace, const ToneOverrides &toneRules, CleanupLevel cleanupLevel,
                                      const CleanupLevelOverrides &levelRules,
                                      const OutputLanguageOverrides &languageRules);

}  // namespace sorvin
