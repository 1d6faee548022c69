/*
 * Builds the language settings page and keeps it in step with the settings and speech services.
 * Controls write straight to a service and do not update the page themselves. The services
 * announce changes, scheduleRedraw() gathers them into one later redraw(), and that reads the
 * current values and refreshes the cards and captions. The English variant section appears while
 * the speech plan has a system engine locale. Showing the page also refreshes the plan and starts
 * a refresh of the locales, which is cancelled when the page is hidden or destroyed.
 */
#include "settings/LanguagesPane.h"

#include "dictation/AppSettings.h"
#include "platform/LocaleServices.h"
#include "settings/CaptionText.h"
#include "settings/LanguageCard.h"
#include "settings/PaneServices.h"
#include "settings/SpeechRoutingCard.h"
#include "shell/MenuPicker.h"
#include "shell/Styles.h"
#include "shell/Theme.h"
#include "speech/KBWhisperService.h"
#include "speech/ModelManager.h"
#include "speech/ParakeetService.h"
#include "speech/SpeechPlanStore.h"

#include <QComboBox>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace sorvin {

namespace {

// A caption with its outer margins, hidden while it has no text.
CaptionText *addCaption(QVBoxLayout *column, int top, int leading, QWidget *parent)
{
    // The margins belong to this box and not to the column, so hiding the box takes its spacing
    // away too. showCaption() finds it again as the caption's parent, so the caption must stay a
    // direct child.
    auto *box = new QWidget(parent);
    auto *inset = new QVBoxLayout(box);
    inset->setContentsMargins(leading, top, 0, 0);
    auto *caption = new CaptionText(QString(), Theme::inkFaint, box);
    inset->addWidget(caption);
    column->addWidget(box);
    return caption;
}

void showCaption(CaptionText *caption, const std::optional<QString> &text)
{
    caption->setText(text.value_or(QString()));
    caption->parentWidget()->setVisible(text.has_value());
}

}  // namespace

LanguagesPane::LanguagesPane(PaneServices &services, QWidget *parent)
    : PaneScaffold(QStringLiteral("Languages"), parent), m_services(services)
{
    QVBoxLayout *column = content();
    column->addSpacing(10);
    column->addWidget(new CaptionText(
        QStringLiteral("Tell Sorvin which languages you dictate in. It works out which speech models it needs."),
        Theme::inkFaint, this));
    column->addSpacing(12);

    column->addWidget(new Eyebrow(QStringLiteral("You dictate in"), this));
    m_languages = new LanguageCard(this);
    column->addWidget(m_languages);
    m_dragCaption = addCaption(column, 8, 4, this);

    column->addWidget(new Eyebrow(QStringLiteral("When you speak"), this));
    m_routing = new SpeechRoutingCard(this);
    column->addWidget(m_routing);
    m_routingNote = addCaption(column, 8, 4, this);

    m_englishSection = buildEnglishVariantSection();
    column->addWidget(m_englishSection);
    m_footnote = addCaption(column, 12, 4, this);

    // Neither callback touches the card. The new list returns through the settings' announcement
    // and redraw(), which is also how a change made elsewhere gets here.
    m_languages->onToggle = [this](DictationLanguage language) { m_services.settings.toggleLanguage(language); };
    m_languages->onMove = [this](DictationLanguage dragged, DictationLanguage target) {
        m_services.settings.moveLanguage(dragged, target);
    };
    m_routing->onDownload = [this] { startDownload(); };
    m_routing->onCancel = [this] { m_services.speechPlan.cancelDownloads(); };

    // A change in one of these five redraws the whole page, because the routing texts are worked
    // out from all of them together.
    ObservableObject *observed[] = {&m_services.settings, &m_services.modelManager, &m_services.parakeet,
                                    &m_services.kbWhisper, &m_services.speechPlan};
    for (ObservableObject *object : observed)
        m_subscriptions += object->objectWillChange.connect([this] { scheduleRedraw(); });
    // Shown without animation first, so redraw() finds the rows already in order and nothing
    // slides as the page opens.
    m_languages->setList(LanguageList(m_services.settings.dictationLanguages.get()), false);
    // Comes last because it fills the widgets built above, captions and English section included.
    redraw();
}

// The refresh is a task of its own and would not end merely because the page does.
LanguagesPane::~LanguagesPane() { m_localeRefresh.cancel(); }

QWidget *LanguagesPane::buildEnglishVariantSection()
{
    auto *section = new QWidget(this);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new Eyebrow(QStringLiteral("English variant"), section));

    auto *card = new SettingsCard(section);
    m_localePicker = new MenuPicker(card);
    card->addWidget(new SettingsRow(QStringLiteral("Transcribe in"),
                                    QStringLiteral("Switch instantly from the tray icon's menu, too."), m_localePicker, card));
    m_localeErrorDivider = new CardDivider(card);
    card->addWidget(m_localeErrorDivider);
    auto *errorBox = new QWidget(card);
    auto *inset = new QVBoxLayout(errorBox);
    inset->setContentsMargins(18, 10, 18, 10);
    m_localeError = new CaptionText(QString(), Theme::destructive, errorBox);
    inset->addWidget(m_localeError);
    card->addWidget(errorBox);
    column->addWidget(card);

    // activated is sent for a user's pick, not for setCurrentIndex(), so showing the stored
    // variant does not write it back. The index is looked up in m_variant, which therefore has to
    // list the same options as the picker.
    connect(m_localePicker, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && std::size_t(index) < m_variant.options.size())
            m_services.settings.activeLocaleIdentifier = m_variant.options[std::size_t(index)].identifier;
    });
    return section;
}

void LanguagesPane::showEnglishVariant(const EnglishVariant &variant)
{
    // Redraws come with many unrelated changes; the items are rebuilt only when the options
    // differ, which otherwise leaves the picker's list undisturbed.
    if (variant.options != m_variant.options || m_localePicker->count() != int(variant.options.size())) {
        const QSignalBlocker blocker(m_localePicker);
        m_localePicker->clear();
        for (const auto &option : variant.options)
            m_localePicker->addItem(option.name, option.identifier);
    }
    // Stored after the comparison above, which needs the previous options, and whether or not the
    // items were rebuilt.
    m_variant = variant;
    {
        const QSignalBlocker blocker(m_localePicker);
        // An index of -1 leaves the picker without a selection when no option is the selected one.
        m_localePicker->setCurrentIndex(variant.selected ? int(*variant.selected) : -1);
    }
    m_localePicker->setEnabled(variant.isEnabled());
    m_localeError->setText(variant.error.value_or(QString()));
    m_localeErrorDivider->setVisible(variant.error.has_value());
    // Hides the box around the text along with the divider, so without an error no empty padded
    // strip remains in the card.
    m_localeError->parentWidget()->setVisible(variant.error.has_value());
}

void LanguagesPane::scheduleRedraw()
{
    // Change announcements come before the change: read the services on a later turn.
    if (m_redrawPending)
        return;
    // Several announcements in one turn, say from the settings and the speech plan, lead to a
    // single redraw.
    m_redrawPending = true;
    // Passing this as the context drops the call if the page is destroyed first.
    QTimer::singleShot(0, this, [this] { redraw(); });
}

void LanguagesPane::redraw()
{
    // Cleared before the reading starts, so a change announced during the redraw can schedule the
    // next one.
    m_redrawPending = false;
    const LanguageList list(m_services.settings.dictationLanguages.get());
    // Animated, so a new order slides into place; with the order unchanged the rows have nothing
    // to slide to.
    m_languages->setList(list);
    showCaption(m_dragCaption, list.dragCaption());

    const SpeechRouting routing = SpeechRouting::make(SpeechRoutingInputs::current(
        m_services.settings, m_services.modelManager, m_services.parakeet, m_services.kbWhisper, m_services.speechPlan));
    m_routing->setRouting(routing);
    showCaption(m_routingNote, routing.routingNote);
    showCaption(m_footnote, routing.footnote);

    const bool systemEngine = m_services.speechPlan.plan.get().systemEngineLocale.has_value();
    m_englishSection->setVisible(systemEngine);
    // While the section is hidden the picker keeps its old contents; they are brought up to date
    // in the same redraw that shows it again.
    if (systemEngine) {
        const LocaleServices &names = m_services.locale;
        showEnglishVariant(EnglishVariant::make(m_services.modelManager.installedLocales.get(),
                                                m_services.settings.activeLocaleIdentifier.get(),
                                                m_services.modelManager.lastError.get(),
                                                [&names](const QString &id) { return names.localeDisplayName(id); }));
    }
}

void LanguagesPane::startDownload()
{
    // Called here rather than on a later turn, so the store's running mark is up before the next
    // draw. The pane keeps nothing of it: progress and failures come back through the services.
    Task<void> download = m_services.speechPlan.downloadMissing();
    (void)download;
}

void LanguagesPane::showEvent(QShowEvent *event)
{
    PaneScaffold::showEvent(event);
    // The model files may have come or gone while the pane was away.
    m_services.speechPlan.refresh();
    // Ends the refresh of an earlier showing before its handle is overwritten below.
    m_localeRefresh.cancel();
    // Becomes null when the page is destroyed, so a task that starts after that returns without
    // touching it.
    QPointer<LanguagesPane> self(this);
    m_localeRefresh = spawn([self]() -> Task<void> {
        if (!self)
            co_return;
        // The service is fetched before the wait, and nothing of the page is used once the task
        // has been suspended.
        ModelManager &models = self->m_services.modelManager;
        co_await models.refresh();
    });
}

void LanguagesPane::hideEvent(QHideEvent *event)
{
    // The next showEvent() starts a new refresh, so one interrupted here is made up for when the
    // page returns.
    m_localeRefresh.cancel();
    PaneScaffold::hideEvent(event);
}

}  // namespace sorvin
