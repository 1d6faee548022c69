#pragma once

#include "settings/CleanupBackendModel.h"

#include <QWidget>

#include <array>
#include <functional>

namespace sorvin {

class BackendOptionRow;
class LocalModelCard;

// The Model tab of the Cleanup pane: the two back ends to choose from, then the local model's
// card with its download, progress, removal and last failure. It draws a CleanupBackendModel
// and reports what the user does; it writes and starts nothing itself.
class CleanupModelTab : public QWidget {
public:
    struct Actions {
        std::function<void(CleanupBackend)> chooseBackend;
        std::function<void()> download;
        std::function<void()> remove;
        std::function<void()> cancelDownload;
    };

    explicit CleanupModelTab(Actions actions, QWidget *parent = nullptr);

    void show(const CleanupBackendModel &model);

    BackendOptionRow *option(CleanupBackend backend) const;
    LocalModelCard *localModelCard() const { return m_localModel; }

private:
    Actions m_actions;
    std::array<BackendOptionRow *, 2> m_options{};
    LocalModelCard *m_localModel;
};

}  // namespace sorvin
