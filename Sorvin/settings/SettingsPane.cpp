/*
 * Gives each settings pane its sidebar label and its symbol name through two parallel switches, so
 * a new pane needs a case in both, besides its entry in the RawEnumCases table.
 */
#include "settings/SettingsPane.h"

namespace sorvin {

QString title(SettingsPane pane)
{
    // There is no default label, so a compiler can warn about a pane left out.
    switch (pane) {
    case SettingsPane::general: return QStringLiteral("General");
    case SettingsPane::languages: return QStringLiteral("Languages");
    case SettingsPane::cleanup: return QStringLiteral("Cleanup");
    case SettingsPane::dictionary: return QStringLiteral("Dictionary");
    case SettingsPane::history: return QStringLiteral("History");
    case SettingsPane::insights: return QStringLiteral("Insights");
    case SettingsPane::about: return QStringLiteral("About");
    }
    // Reached only by a value outside the enum, such as a cast 7, and gives a null string.
    return {};
}

QString symbolName(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::general: return QStringLiteral("slider.horizontal.3");
    case SettingsPane::languages: return QStringLiteral("globe");
    case SettingsPane::cleanup: return QStringLiteral("sparkles");
    case SettingsPane::dictionary: return QStringLiteral("character.book.closed");
    case SettingsPane::history: return QStringLiteral("clock");
    case SettingsPane::insights: return QStringLiteral("chart.bar.xaxis");
    case SettingsPane::about: return QStringLiteral("info.circle");
    }
    return {};
}

}  // namespace sorvin
