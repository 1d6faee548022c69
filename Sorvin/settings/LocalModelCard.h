#pragma once

#include "settings/CleanupBackendModel.h"
#include "shell/Styles.h"

#include <functional>

namespace sorvin {

class CaptionText;
class DownloadButton;
class LocalModelCleanupService;
class ProgressTrack;

// The local clean-up model on disk, as a card: "Downloading model…" over a bar and how far it is
// while a download runs (with Cancel where the owner can stop it), else the damaged row with its reason and
// Download again, the installed row with Remove or the not-downloaded row with Download; the last
// failure in red under whichever it is. It draws a LocalModelStatus and starts nothing itself.
class LocalModelCard : public SettingsCard {
public:
    explicit LocalModelCard(QWidget *parent = nullptr);

    std::function<void()> onDownload;
    std::function<void()> onRemove;
    std::function<void()> onCancel;  // set before the first status: offers Cancel while downloading

    // Only the bar moves when nothing but the progress changed.
    void setStatus(const LocalModelStatus &status);
    const LocalModelStatus &status() const { return m_status; }

    DownloadButton *downloadButton() const { return m_download; }  // null unless not downloaded or damaged
    QuietButton *removeButton() const { return m_remove; }         // null unless installed
    ProgressTrack *progressBar() const { return m_bar; }           // null unless downloading
    CaptionText *amountText() const { return m_amount; }           // "0.6 of 2.3 GB · 25%"; null unless downloading
    QuietButton *cancelButton() const { return m_cancel; }         // null unless downloading
    CaptionText *errorText() const { return m_error; }             // null without an error

private:
    void rebuild();

    LocalModelStatus m_status;
    QWidget *m_body = nullptr;
    DownloadButton *m_download = nullptr;
    QuietButton *m_remove = nullptr;
    QuietButton *m_cancel = nullptr;
    ProgressTrack *m_bar = nullptr;
    CaptionText *m_amount = nullptr;
    CaptionText *m_error = nullptr;
};

// Starts the local model's download in its service and returns at once. The download belongs
// to the service: it goes on when the window that started it closes, and a start while one
// runs does nothing.
void startLocalModelDownload(LocalModelCleanupService &service);

}  // namespace sorvin
