/*
 * Keeps the History pane in step with the store in two stages. A reload fetches the newest records
 * and copies their shown values into the inputs; a redraw turns the inputs, the settings and the
 * current time into a model and builds a new body from it. A change in the history asks for a
 * reload, while a change in the settings, the phonetic index or the store's notice asks only for a
 * redraw, which uses the records already fetched. Deleting and clearing change the stores and
 * leave the drawing to those requests. Rows that have not changed are carried from the old body
 * into the new one.
 */
#include "settings/HistoryPane.h"

#include "dictation/AppSettings.h"
#include "platform/Calendar.h"
#include "settings/CaptionText.h"
#include "settings/ClearHistoryDialog.h"
#include "settings/HistoryRecordRow.h"
#include "settings/PaneLayout.h"
#include "settings/PaneServices.h"
#include "shell/Styles.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"
#include "shell/WindowLook.h"
#include "stores/HistoryStore.h"
#include "stores/ModelContext.h"
#include "stores/PhoneticIndexStore.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace sorvin {
namespace {

// Puts a caption in a box of its own so that its inset belongs to one widget. The space above is
// 12 for the count under the day cards and 0 for the empty text.
QWidget *caption(const QString &text, int top, QWidget *parent)
{
    auto *box = new QWidget(parent);
    stackOn(box, {4, top, 0, 0})->addWidget(new CaptionText(text, Theme::inkFaint, box));
    return box;
}

}  // namespace

// Makes the switch and the notice card once; later redraws only update them. They must exist
// before the reload at the end, because the redraw it runs writes to both.
HistoryPane::HistoryPane(PaneServices &services, QWidget *parent)
    : PaneScaffold(QStringLiteral("History"), parent), m_services(services)
{
    QVBoxLayout *content = this->content();
    content->addSpacing(20);
    auto *card = new SettingsCard(this);
    m_switch = new AccentToggle();
    card->addWidget(new SettingsRow(QStringLiteral("Keep a local history of dictations"),
                                    QStringLiteral("History is stored only on this computer and never leaves it. Turn this off "
                                                   "and new dictations are not stored."),
                                    m_switch, card));
    content->addWidget(card);
    // The clicked signal comes from the user's click and not from setChecked, so a redraw that
    // sets the switch does not write the setting back.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) { m_services.settings.historyEnabled = on; });

    // What is stored now may be gone after a restart: say so where the history is shown.
    m_notice = new QWidget(this);
    QVBoxLayout *notice = stackOn(m_notice);
    notice->addSpacing(14);
    auto *noticeCard = new SettingsCard(m_notice);
    auto *inset = new QWidget(noticeCard);
    auto *line = new QHBoxLayout(inset);
    line->setContentsMargins(18, 12, 18, 12);
    line->setSpacing(8);
    line->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), 12, QFont::Normal, Theme::warning, inset),
                    0, Qt::AlignTop);
    m_noticeText = new CaptionText(QString(), Theme::warning, inset);
    line->addWidget(m_noticeText, 1);
    noticeCard->addWidget(inset);
    notice->addWidget(noticeCard);
    content->addWidget(m_notice);

    m_subscriptions += m_services.historyStore.objectWillChange.connect([this] { scheduleReload(); });
    // These announce before the change: read them on a later turn.
    m_subscriptions += m_services.settings.objectWillChange.connect([this] { m_laterRedraw.request(); });
    m_subscriptions += m_services.phoneticIndex.objectWillChange.connect([this] { m_laterRedraw.request(); });
    m_subscriptions += m_services.storeNotice.onChange([this](const std::optional<QString> &) { m_laterRedraw.request(); });
    reloadAction();
}

// Replaces the records and their copies together, so an id on a drawn row can be found in
// m_records. It redraws at once, without waiting for another turn.
void HistoryPane::reloadAction()
{
    m_laterReload.ranNow();
    m_records = m_services.historyStore.recent(pageSize);
    m_inputs.records.clear();
    for (const auto &record : m_records)
        m_inputs.records.push_back(HistoryPaneModel::Record::of(*record));
    redraw();
}

void HistoryPane::scheduleReload() { m_laterReload.request(); }

void HistoryPane::redraw()
{
    m_laterRedraw.ranNow();
    const AppSettings &settings = m_services.settings;
    {
        // Keeps the switch from announcing a change that came from the setting and not from the
        // user.
        const QSignalBlocker blocker(m_switch);
        m_switch->setChecked(settings.historyEnabled.get());
    }
    const std::optional<QString> &notice = m_services.storeNotice.get();
    // The store's notice is also a line of the tray menu, which goes without a full stop; here
    // it stands as a sentence.
    QString sentence = notice.value_or(QString());
    // "History is unavailable" becomes "History is unavailable.", a text that already ends in a
    // full stop is left alone, and an empty one does not turn into a lone full stop.
    if (!sentence.isEmpty() && !sentence.endsWith(u'.'))
        sentence += u'.';
    m_noticeText->setText(sentence);
    m_notice->setVisible(notice.has_value());

    m_inputs.historyEnabled = settings.historyEnabled.get();
    m_inputs.dictationKey = settings.dictationKey.get();
    // Read afresh at each redraw, as labels such as "Today" are worked out from it.
    m_inputs.now = Clock::current().wallNow();
    const Calendar calendar = m_services.currentCalendar();
    m_model = HistoryPaneModel::make(m_inputs, calendar, m_services.locale);

    // The old body goes on a later turn: a row's own delete button may be what asked for this.
    QWidget *old = m_body;
    // Built while the old body still exists, because unchanged rows are taken out of it. The rows
    // left behind are destroyed with the old body.
    m_body = buildBody();
    if (old) {
        content()->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    content()->addWidget(m_body);
}

// Builds everything below the notice from m_model. Without records that is only the empty text:
// there is no Manage card, and m_clearButton stays null.
QWidget *HistoryPane::buildBody()
{
    // Emptying m_rows leaves it to hold just the rows of this pass. Views that no day card claims
    // from the old map still belong to the old body.
    std::map<RowKey, HistoryRecordRow *> previous = std::exchange(m_rows, {});
    m_rowOrder.clear();
    m_clearButton = nullptr;

    auto *body = new QWidget(this);
    QVBoxLayout *layout = stackOn(body);
    if (m_model.emptyText) {
        layout->addWidget(new Eyebrow(QStringLiteral("Dictations"), body));
        layout->addWidget(caption(*m_model.emptyText, 0, body));
        return body;
    }
    for (const HistoryPaneModel::DayGroup &group : m_model.groups) {
        layout->addWidget(new Eyebrow(group.label, body));
        layout->addWidget(dayCard(group, previous));
    }
    if (m_model.countCaption)
        layout->addWidget(caption(*m_model.countCaption, 12, body));

    layout->addWidget(new Eyebrow(QStringLiteral("Manage"), body));
    auto *manage = new SettingsCard(body);
    m_clearButton = new QuietButton(QStringLiteral("Clear history\u2026"), true);
    manage->addWidget(new SettingsRow(QStringLiteral("Clear history"),
                                      QStringLiteral("Removes all stored dictations from this computer, along with the phrases "
                                                     "background learning has heard in them."),
                                      m_clearButton, manage));
    layout->addWidget(manage);
    connect(m_clearButton, &QPushButton::clicked, this, [this] { askToClear(); });
    return body;
}

QWidget *HistoryPane::dayCard(const HistoryPaneModel::DayGroup &group, std::map<RowKey, HistoryRecordRow *> &previous)
{
    auto *card = new SettingsCard();
    for (const HistoryPaneModel::Row &row : group.rows) {
        // The label is part of the key, so record 7 under "Today" is not found again once its day
        // is called "Yesterday", and it gets a new view.
        const RowKey key{group.label, row.id};
        // A row still listed in the same day keeps its hover and copy state across reloads.
        HistoryRecordRow *view = nullptr;
        // The whole row is compared, not only its id, because a view lays out its texts when it is
        // made and has no way to change them later.
        if (auto it = previous.find(key); it != previous.end() && it->second->row() == row) {
            view = it->second;
            previous.erase(it);
        } else {
            // The id is captured by value: the row belongs to m_model, which the next redraw
            // replaces while the view may live on.
            const std::int64_t id = row.id;
            view = new HistoryRecordRow(row, m_services.pasteboard, [this, id] { deleteRecord(id); });
        }
        card->addRow(view);
        m_rows.emplace(key, view);
        m_rowOrder.push_back(view);
    }
    return card;
}

// Looks the id up in the current snapshot, so an id that is no longer there does nothing. The
// deleted check covers a second request that comes before the reload has dropped the record from
// m_records.
void HistoryPane::deleteRecord(std::int64_t id)
{
    const auto it = std::find_if(m_records.begin(), m_records.end(), [id](const auto &r) { return r->rowId() == id; });
    if (it == m_records.end() || (*it)->isDeleted())
        return;
    ModelContext &context = m_services.historyStore.context();
    context.remove(*it);
    (void)context.save();  // a failure leaves what the next fetch shows
    // Leads to scheduleReload, which rebuilds on a later turn. The row whose button was clicked
    // therefore outlives its own click handler.
    m_services.historyStore.objectWillChange.notify();
}

void HistoryPane::askToClear()
{
    // One question at a time: a second click while the dialog is open does nothing.
    if (m_confirmation)
        return;
    auto *dialog = new ClearHistoryDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this] { deleteAll(); });
    // Cleared as soon as the dialog is answered, since the dialog object itself may be destroyed a
    // little later.
    connect(dialog, &QDialog::finished, this, [this] { m_confirmation = nullptr; });
    m_confirmation = dialog;
    // Returns at once without waiting for the answer; the deleting happens in the accepted
    // handler.
    dialog->open();
}

// Clears both stores, as the text of the Manage row promises. Nothing is redrawn here: the pane
// relies on the subscriptions made in the constructor.
void HistoryPane::deleteAll()
{
    m_services.historyStore.clear();
    m_services.phoneticIndex.reset();
}

}  // namespace sorvin
