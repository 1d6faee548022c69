#pragma once

#include "platform/Published.h"
#include "stores/DictationRecord.h"

#include <memory>
#include <vector>

namespace sorvin {

class AppSettings;
class ModelContext;

// Reads and clears the dictation history. Holds no rows: it takes the shared store's main
// context on every call. Its objectWillChange is the history's change notice; the pipeline and
// the history pane send it too after they insert or delete a record. Main thread only.
class HistoryStore : public ObservableObject {
public:
    explicit HistoryStore(AppSettings &settings) : m_settings(settings) {}
    // Over a given context instead of the shared store's (tests, tools).
    HistoryStore(AppSettings &settings, ModelContext &context) : m_settings(settings), m_context(&context) {}
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    AppSettings &settings() const { return m_settings; }
    ModelContext &context() const;

    // Every record, newest first.
    std::vector<std::shared_ptr<DictationRecord>> fetchAll() const;
    // The newest `limit` records, newest first.
    std::vector<std::shared_ptr<DictationRecord>> recent(int limit) const;
    // Deletes every record, saves and announces, so the text is gone from the file as well.
    void clear();

private:
    AppSettings &m_settings;
    ModelContext *m_context = nullptr;
};

}  // namespace sorvin
