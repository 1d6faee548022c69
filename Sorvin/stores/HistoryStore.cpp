#include "stores/HistoryStore.h"

#include "platform/MainQueue.h"
#include "stores/ModelContainer.h"
#include "stores/ModelContext.h"

namespace sorvin {
namespace {

FetchDescriptor newestFirst(std::optional<int> limit)
{
    FetchDescriptor descriptor;
    descriptor.sortBy.push_back(SortDescriptor::reverse(QStringLiteral("timestamp")));
    descriptor.fetchLimit = limit;
    return descriptor;
}

}  // namespace

ModelContext &HistoryStore::context() const
{
    return m_context ? *m_context : sharedModelContainer().mainContext();
}

std::vector<std::shared_ptr<DictationRecord>> HistoryStore::fetchAll() const
{
    SORVIN_MAIN_THREAD_ONLY();
    return rowsOrNone(context().fetch<DictationRecord>(newestFirst(std::nullopt)));
}

std::vector<std::shared_ptr<DictationRecord>> HistoryStore::recent(int limit) const
{
    SORVIN_MAIN_THREAD_ONLY();
    return rowsOrNone(context().fetch<DictationRecord>(newestFirst(limit)));
}

void HistoryStore::clear()
{
    SORVIN_MAIN_THREAD_ONLY();
    ModelContext &ctx = context();
    (void)ctx.deleteAll<DictationRecord>();
    (void)ctx.save();
    objectWillChange.notify();
}

}  // namespace sorvin
