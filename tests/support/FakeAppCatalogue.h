#pragma once

#include "platform/AppCatalogue.h"
#include "platform/MainQueue.h"

#include <map>

namespace sorvin::test {

// A catalogue of listed apps; icons and running apps are whatever the test puts in.
class FakeAppCatalogue final : public AppCatalogue {
public:
    std::vector<InstalledApp> apps;
    std::map<QString, QImage> icons;
    std::vector<RunningApp> running;
    int iconLookups = 0;

    std::vector<InstalledApp> installedApps() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return apps;
    }
    std::optional<InstalledApp> app(const QString &id) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        for (const auto &a : apps)
            if (a.id == id)
                return a;
        return std::nullopt;
    }
    std::optional<QImage> icon(const QString &id) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        ++iconLookups;
        const auto it = icons.find(id);
        return it == icons.end() ? std::nullopt : std::optional<QImage>(it->second);
    }
    std::vector<RunningApp> runningApps() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return running;
    }
    QString appIdForWindow(const WindowClues &clues) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        if (!clues.gtkApplicationId.isEmpty())
            return clues.gtkApplicationId;
        return clues.wmClassClass;
    }
};

}  // namespace sorvin::test
