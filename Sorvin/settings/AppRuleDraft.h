#pragma once

#include "dictation/AppSettings.h"
#include "platform/Workspace.h"

#include <QString>

#include <optional>
#include <vector>

namespace sorvin {

// A running app the add section offers.
struct RunningAppChoice {
    QString id;
    QString name;

    bool operator==(const RunningAppChoice &) const = default;
};

// The rule being put together in the add section: which app, by choice or typed, and the tone,
// level and output language it will get. Nothing is written before `addOverride`.
struct AppRuleDraft {
    enum class State { nothingChosen, appChosen, manualEntry };

    QString bundleId;  // the typed id, used only while `manualBundleEntry`
    ToneCategory tone = ToneCategory::other;
    bool toneChosen = false;  // the user picked the tone (this draft or the one before)
    std::optional<CleanupLevel> level;  // none: the Level tab's level applies
    OutputLanguage outputLanguage = OutputLanguage::asSpoken;
    std::optional<RunningAppChoice> app;
    bool manualBundleEntry = false;

    bool operator==(const AppRuleDraft &) const = default;

    State state() const;
    // Presets the tone the app is detected with, unless the user picked one.
    void chooseApp(const RunningAppChoice &choice);
    void enterBundleIdManually();  // keeps any text typed before
    void chooseTone(ToneCategory chosen);

    // The typed id without spaces and tabs at its ends, or the chosen app's id; empty for none.
    QString resolvedBundleId() const;
    bool canAdd() const { return !resolvedBundleId().isEmpty(); }

    // "Choose an open app…", "Manual app id" or the chosen app's name; muted only before a choice.
    QString chooserLabel() const;
    bool chooserLabelIsMuted() const { return state() == State::nothingChosen; }

    // Writes the entries of the resolved id (replacing any it had) and starts a new draft that
    // keeps the tone. The tone is written only when the user chose one, or when nothing else
    // would make the rule: a rule added for its clean-up keeps the app's detected tone. Returns
    // false, writing nothing, when there is no id.
    bool addOverride(AppSettings &settings);

    // Spaces of any kind and tabs off both ends; line breaks stay.
    static QString trimmed(const QString &text);
};

// The running apps with an id, this app left out and each id once, by name in the user's
// collation (case-insensitive); apps with equal names keep the catalogue's order.
std::vector<RunningAppChoice> runningAppChoices(const std::vector<RunningApp> &running, const QString &ownAppId);

}  // namespace sorvin
