#pragma once

#include "platform/Published.h"
#include "platform/Task.h"
#include "settings/EnglishVariant.h"
#include "settings/PaneScaffold.h"

#include <vector>

class QComboBox;

namespace sorvin {

class CaptionText;
class LanguageCard;
class SpeechRoutingCard;
struct PaneServices;

// The Languages pane: the languages the user dictates in and their order, which speech engine
// transcribes what, the downloads of the models still missing, and the English locale of the
// system engine. Downloads belong to the speech services: the pane only starts them and shows
// what the services publish, so they outlive the pane and the window.
class LanguagesPane : public PaneScaffold {
public:
    explicit LanguagesPane(PaneServices &services, QWidget *parent = nullptr);
    ~LanguagesPane() override;

    // Starts downloading whatever the plan misses (nothing while a download runs).
    void startDownload();
    // Brings the pane up to date now instead of on the next turn of the main queue.
    void redraw();

    LanguageCard *languageCard() const { return m_languages; }
    SpeechRoutingCard *routingCard() const { return m_routing; }
    CaptionText *dragCaption() const { return m_dragCaption; }
    CaptionText *routingNote() const { return m_routingNote; }
    CaptionText *footnote() const { return m_footnote; }
    QWidget *englishVariantSection() const { return m_englishSection; }
    QComboBox *localePicker() const { return m_localePicker; }
    CaptionText *localeError() const { return m_localeError; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void scheduleRedraw();
    void showEnglishVariant(const EnglishVariant &variant);
    QWidget *buildEnglishVariantSection();

    PaneServices &m_services;
    LanguageCard *m_languages;
    CaptionText *m_dragCaption;
    SpeechRoutingCard *m_routing;
    CaptionText *m_routingNote;
    QWidget *m_englishSection;
    QComboBox *m_localePicker = nullptr;
    QWidget *m_localeErrorDivider = nullptr;
    CaptionText *m_localeError = nullptr;
    CaptionText *m_footnote;
    EnglishVariant m_variant;
    TaskHandle<void> m_localeRefresh;
    bool m_redrawPending = false;
    SubscriptionBag m_subscriptions;
};

}  // namespace sorvin
