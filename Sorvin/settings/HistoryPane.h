#pragma once

#include "platform/Published.h"
#include "settings/ClearHistoryDialog.h"
#include "settings/HistoryPaneModel.h"
#include "settings/LaterTurn.h"
#include "settings/PaneScaffold.h"

#include <QPointer>

#include <map>
#include <memory>
#include <vector>

class QPushButton;

namespace sorvin {

class AccentToggle;
class DictationRecord;
class HistoryRecordRow;
class WrappedText;
struct PaneServices;

// The History pane: the switch that keeps history, the newest fifty dictations by day with
// copy and delete, and clearing everything after a question. It keeps a snapshot of the
// records, fetched when shown and on a later turn after every change the history announces.
class HistoryPane : public PaneScaffold {
public:
    static constexpr int pageSize = HistoryPaneModel::kPageSize;

    explicit HistoryPane(PaneServices &services, QWidget *parent = nullptr);

    void reloadAction();
    void scheduleReload();
    // The record the row of `id` shows; removed by its identity in the store.
    void deleteRecord(std::int64_t id);
    // Every dictation and every phrase background learning heard; the dictionary stays.
    void deleteAll();
    // "Clear history…": asks before anything is deleted.
    void askToClear();

    const HistoryPaneModel &model() const { return m_model; }
    bool isConfirmingClear() const { return m_confirmation != nullptr; }
    ClearHistoryDialog *clearConfirmation() const { return m_confirmation; }
    // The rows drawn now, top to bottom.
    const std::vector<HistoryRecordRow *> &rows() const { return m_rowOrder; }
    AccentToggle *historySwitch() const { return m_switch; }
    QPushButton *clearButton() const { return m_clearButton; }  // null without records
    QWidget *storeNotice() const { return m_notice; }

private:
    using RowKey = std::pair<QString, std::int64_t>;  // the day's label and the record's identity

    void redraw();
    QWidget *buildBody();
    QWidget *dayCard(const HistoryPaneModel::DayGroup &group, std::map<RowKey, HistoryRecordRow *> &previous);

    PaneServices &m_services;
    std::vector<std::shared_ptr<DictationRecord>> m_records;  // for deleting, by identity
    HistoryPaneModel::Inputs m_inputs;                         // copies of what is shown
    HistoryPaneModel m_model;

    AccentToggle *m_switch = nullptr;
    QWidget *m_notice = nullptr;
    WrappedText *m_noticeText = nullptr;
    QWidget *m_body = nullptr;
    QPushButton *m_clearButton = nullptr;
    std::map<RowKey, HistoryRecordRow *> m_rows;
    std::vector<HistoryRecordRow *> m_rowOrder;
    QPointer<ClearHistoryDialog> m_confirmation;

    LaterTurn m_laterReload{this, [this] { reloadAction(); }};
    LaterTurn m_laterRedraw{this, [this] { redraw(); }};
    SubscriptionBag m_subscriptions;
};

}  // namespace sorvin
