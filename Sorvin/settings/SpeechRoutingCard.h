#pragma once

#include "settings/SpeechRouting.h"
#include "shell/Styles.h"

#include <functional>
#include <vector>

class QLabel;

namespace sorvin {

class DownloadButton;
class ProgressTrack;

// The card that says which engine transcribes what: the route rows (or why there are none), then
// the block of what keeps dictation from starting with its download button, or its progress
// rows while downloads run. Drawn from a SpeechRouting; it starts nothing itself.
class SpeechRoutingCard : public SettingsCard {
public:
    explicit SpeechRoutingCard(QWidget *parent = nullptr);

    // Runs when a download button is pressed.
    std::function<void()> onDownload;
    // Runs when Cancel is pressed under the progress rows (offered only when set).
    std::function<void()> onCancel;

    // Shows `routing`; only the bars move when nothing but progress changed.
    void setRouting(const SpeechRouting &routing);
    const SpeechRouting &routing() const { return m_routing; }

    DownloadButton *downloadButton() const { return m_button; }
    QuietButton *cancelButton() const { return m_cancel; }  // null unless downloads run
    const std::vector<ProgressTrack *> &progressBars() const { return m_bars; }
    const std::vector<QLabel *> &progressAmounts() const { return m_amounts; }

private:
    void rebuild();
    QWidget *routeRow(const SpeechRouting::RouteRow &route, QWidget *parent);
    QWidget *block(const SpeechRouting::Block &block, QWidget *parent);

    SpeechRouting m_routing;
    QWidget *m_body = nullptr;
    DownloadButton *m_button = nullptr;
    QuietButton *m_cancel = nullptr;
    std::vector<ProgressTrack *> m_bars;  // one per running download's row, in row order
    std::vector<QLabel *> m_amounts;      // beside each bar: how far it is
};

}  // namespace sorvin
