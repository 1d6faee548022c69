#include "shell/UpdateManager.h"

#include "dictation/AppSettings.h"
#include "platform/MainQueue.h"

namespace sorvin {

UpdateManager::UpdateManager(AppSettings &settings, InfoLookup info, UpdaterFactory makeUpdater)
    : m_settings(settings), m_info(std::move(info)), m_makeUpdater(std::move(makeUpdater)),
      m_self(std::make_shared<UpdateManager *>(this))
{
    if (m_settings.updateChecksEnabled.get())
        start();
    std::weak_ptr<UpdateManager *> weak = m_self;
    m_subscription = m_settings.updateChecksEnabled.onChange([weak](const bool &) {
        MainQueue::post([weak] {
            if (auto self = weak.lock())
                (*self)->applyUpdateChecksSetting();
        });
    });
}

UpdateManager::~UpdateManager() = default;

bool UpdateManager::isConfigured(const InfoLookup &info)
{
    if (!info)
        return false;
    const auto key = info(QStringLiteral("SUPublicEDKey"));
    return key && !key->trimmed().isEmpty();
}

void UpdateManager::start()
{
    if (!isConfigured() || m_updater || !m_makeUpdater)
        return;
    m_updater = m_makeUpdater();
    if (!m_updater)
        return;
    m_updater->setAutomaticallyChecksForUpdates(m_settings.updateChecksEnabled.get());
    m_updater->setAutomaticallyDownloadsUpdates(false);
}

void UpdateManager::applyUpdateChecksSetting()
{
    if (!isConfigured())
        return;
    const bool on = m_settings.updateChecksEnabled.get();
    if (on)
        start();
    if (m_updater)
        m_updater->setAutomaticallyChecksForUpdates(on);
}

void UpdateManager::checkForUpdates()
{
    if (!isConfigured())
        return;
    start();
    if (m_updater)
        m_updater->checkForUpdates();
}

}  // namespace sorvin
