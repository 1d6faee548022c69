#pragma once

#include "platform/Published.h"
#include "settings/AboutPaneModel.h"
#include "settings/LaterTurn.h"
#include "settings/PaneScaffold.h"

class QLabel;
class QPushButton;

namespace sorvin {

class AccentToggle;
class WrappedText;
struct PaneServices;

// The About pane: the product and its version, the privacy promise, the speech and clean-up
// models in use with their size on disk (measured at every redraw), and the update controls,
// which Linux builds show as unavailable.
class AboutPane : public PaneScaffold {
public:
    explicit AboutPane(PaneServices &services, QWidget *parent = nullptr);

    // "Check for Updates…": nothing unless this build can check for updates.
    void checkForUpdates();

    const AboutPaneModel &model() const { return m_model; }
    AccentToggle *updateChecksSwitch() const { return m_switch; }
    QPushButton *checkButton() const { return m_checkButton; }
    // Whether the update controls are drawn at half opacity.
    bool updateControlsDimmed() const;

private:
    AboutPaneModel::Inputs inputs() const;
    void redraw();

    PaneServices &m_services;
    AboutPaneModel m_model;
    QLabel *m_version = nullptr;
    QLabel *m_speechName = nullptr;
    QLabel *m_speechDetail = nullptr;
    QLabel *m_alongsideName = nullptr;
    QLabel *m_alongsideDetail = nullptr;
    QLabel *m_cleanupName = nullptr;
    QLabel *m_cleanupDetail = nullptr;
    WrappedText *m_updatesSubtitle = nullptr;
    AccentToggle *m_switch = nullptr;
    QPushButton *m_checkButton = nullptr;
    QList<QWidget *> m_veils;
    LaterTurn m_laterRedraw{this, [this] { redraw(); }};
    SubscriptionBag m_subscriptions;
};

}  // namespace sorvin
