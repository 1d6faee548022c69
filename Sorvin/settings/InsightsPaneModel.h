#pragma once

#include "settings/InsightsData.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace sorvin {

// What the Insights pane shows for one set of statistics, as texts: the pane only lays them out.
struct InsightsPaneModel {
    struct StatTile {
        QString value;
        QString label;
        QString caption;
        std::optional<QString> badge;
        bool operator==(const StatTile &) const = default;
    };
    struct AppRow {
        QString name;
        QString bundleId;
        QString wordsText;  // "1,234 words"
        double barShare;    // of the top app's words, 0 … 1
        bool operator==(const AppRow &) const = default;
    };
    struct TimingRow {
        QString title;
        QString subtitle;  // "12 dictations"
        QString pill;      // "0.8 s median transcribe"
        bool operator==(const TimingRow &) const = default;
    };

    static constexpr std::int64_t wordsPerPage = 275;
    static constexpr double minimumBar = 8;

    // Without dictations the pane shows only this caption under "Nothing to show yet".
    bool isEmpty = true;
    QString emptyCaption;

    std::array<StatTile, 3> tiles;
    std::vector<AppRow> apps;
    std::vector<TimingRow> timings;  // the engines, then clean-up; none hides "Under the hood"
    bool showsHistoryOffNote = false;

    static InsightsPaneModel make(const InsightsData &data, bool historyEnabled);
    // The filled part of an app's bar: its share of the track, never shorter than 8.
    static double barWidth(double trackWidth, double share);
};

}  // namespace sorvin
