#pragma once

#include "platform/Published.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace sorvin {

class AppSettings;

// The application's front to an update framework. Updating is offered only when the build's
// information lists a non-empty "SUPublicEDKey"; Sorvin's Linux builds list none, so nothing is
// ever fetched and the menu shows no update item.
class UpdateManager : public ObservableObject {
public:
    // The framework's updater, as far as Sorvin drives it.
    class Updater {
    public:
        virtual ~Updater() = default;
        virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
        virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
        virtual void checkForUpdates() = 0;
    };
    using InfoLookup = std::function<std::optional<QString>(const QString &key)>;
    using UpdaterFactory = std::function<std::unique_ptr<Updater>()>;

    UpdateManager(AppSettings &settings, InfoLookup info, UpdaterFactory makeUpdater);
    ~UpdateManager();

    static bool isConfigured(const InfoLookup &info);
    bool isConfigured() const { return isConfigured(m_info); }

    void start();
    void applyUpdateChecksSetting();
    void checkForUpdates();  // the menu's and the About pane's "Check for Updates…"
    bool hasUpdater() const { return static_cast<bool>(m_updater); }

private:
    AppSettings &m_settings;
    InfoLookup m_info;
    UpdaterFactory m_makeUpdater;
    std::unique_ptr<Updater> m_updater;
    Subscription m_subscription;
    std::shared_ptr<UpdateManager *> m_self;
};

}  // namespace sorvin
