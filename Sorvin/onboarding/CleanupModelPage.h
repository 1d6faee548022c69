#pragma once

#include "dictation/AppSettings.h"
#include "onboarding/OnboardingPage.h"
#include "settings/CleanupBackendModel.h"

#include <optional>

namespace sorvin {

class DarkButton;
class QuietButton;
class OptionCard;
class ProgressTrack;
class WrappedText;

// Which model cleans up: the system language model (none exists on this desktop, which its
// status says) or the local model, with the local model's download, progress and failure.
// Only the selected option shows its status.
class CleanupModelPage : public OnboardingPage {
public:
    explicit CleanupModelPage(OnboardingWindow &view);
    void refresh() override;
    void appear() override;

    OptionCard *card(CleanupBackend backend) const;
    DarkButton *downloadButton() const { return m_download; }
    ProgressTrack *progressBar() const { return m_progress; }
    QuietButton *cancelButton() const { return m_cancel; }

    static QString downloadTitle();
    // "Downloading… 0.8 of 2.3 GB · 35%", of the bytes listed for the download
    static QString downloadingText(const LocalModelStatus &status);
    WrappedText *progressCaption() const { return m_progressCaption; }

private:
    struct Shown {
        CleanupBackend backend;
        LocalModelStatus::Kind kind;
        std::optional<QString> error;
        bool systemModelAvailable;
        bool operator==(const Shown &) const = default;
    };
    QWidget *systemModelStatus(bool available);
    QWidget *localModelStatus(const LocalModelStatus &status, bool systemModelAvailable, const QString &host);

    OptionCard *m_system;
    OptionCard *m_local;
    DarkButton *m_download = nullptr;
    ProgressTrack *m_progress = nullptr;
    QuietButton *m_cancel = nullptr;
    WrappedText *m_progressCaption = nullptr;
    std::optional<Shown> m_shown;
};

}  // namespace sorvin
