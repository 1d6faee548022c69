/*
 * Holds a rule while it is being composed and turns it into settings entries when it is added. The
 * app comes either from a choice or from typed text, and `state()`, the label and the resolved id
 * all give the typed way precedence. `addOverride` writes through `AppRulesModel` and then clears
 * everything but the tone. `runningAppChoices` prepares the list that a choice is made from.
 */
#include "settings/AppRuleDraft.h"

#include "pipeline/DictationContext.h"
#include "settings/AppRulesModel.h"

#include <QCollator>

#include <algorithm>
#include <set>

namespace sorvin {

AppRuleDraft::State AppRuleDraft::state() const
{
    if (manualBundleEntry)
        return State::manualEntry;
    return app ? State::appChosen : State::nothingChosen;
}

// The empty overrides leave out any tone rule the user has saved, so the preset is the detected
// tone even for an app that already has a rule. While no tone is picked, each new choice presets
// it again.
void AppRuleDraft::chooseApp(const RunningAppChoice &choice)
{
    // Until the user picks one, the tone shown and saved is the one the app is detected with.
    if (!toneChosen)
        tone = toneForApp(choice.id, ToneOverrides{});
    app = choice;
    manualBundleEntry = false;
}

void AppRuleDraft::enterBundleIdManually()
{
    app.reset();
    manualBundleEntry = true;
}

void AppRuleDraft::chooseTone(ToneCategory chosen)
{
    tone = chosen;
    toneChosen = true;
}

QString AppRuleDraft::trimmed(const QString &text)
{
    // A tab is a control character by category and has to be named; no-break and other wide spaces
    // fall under the separator category.
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    // Stopping at `begin` makes all-blank text come out empty. For space, tab, space, "a b", space
    // the bounds end at 3 and 6, which leaves "a b".
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString AppRuleDraft::resolvedBundleId() const
{
    if (manualBundleEntry)
        return trimmed(bundleId);
    return app ? app->id : QString();
}

QString AppRuleDraft::chooserLabel() const
{
    switch (state()) {
    case State::appChosen: return app->name;
    case State::manualEntry: return QStringLiteral("Manual app id");
    case State::nothingChosen: break;
    }
    return QStringLiteral("Choose an open app\u2026");
}

bool AppRuleDraft::addOverride(AppSettings &settings)
{
    // Resolved before the fields it is read from are cleared below.
    const QString id = resolvedBundleId();
    if (id.isEmpty())
        return false;
    // With no level and output as spoken, the two calls below only erase entries, so without the
    // tone no rule would come of it. With level Low and no picked tone, just the level is stored.
    if (toneChosen || (!level && outputLanguage == OutputLanguage::asSpoken))
        AppRulesModel::setTone(settings, id, tone);
    AppRulesModel::setLevel(settings, id, level);
    AppRulesModel::setOutputLanguage(settings, id, outputLanguage);
    // `tone` and `toneChosen` are left out on purpose of the reset: a picked tone also holds for
    // the next app, while an unpicked one is preset anew.
    bundleId.clear();
    app.reset();
    level.reset();
    outputLanguage = OutputLanguage::asSpoken;
    manualBundleEntry = false;
    return true;
}

std::vector<RunningAppChoice> runningAppChoices(const std::vector<RunningApp> &running, const QString &ownAppId)
{
    std::vector<RunningAppChoice> choices;
    std::set<QString> seen;
    for (const RunningApp &app : running) {
        // The insert stands last, so apps that are skipped for another reason are not recorded; it
        // fails for an id seen before, which makes the first entry's name the one that counts.
        if (app.appId.isEmpty() || (!ownAppId.isEmpty() && app.appId == ownAppId) || !seen.insert(app.appId).second)
            continue;
        // An app without a name is listed, and sorted, under its id.
        choices.push_back({app.appId, app.name.isEmpty() ? app.appId : app.name});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(choices.begin(), choices.end(),
                     [&collator](const RunningAppChoice &a, const RunningAppChoice &b) { return collator.compare(a.name, b.name) < 0; });
    return choices;
}

}  // namespace sorvin
