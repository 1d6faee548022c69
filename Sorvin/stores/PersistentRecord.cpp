#include "stores/PersistentRecord.h"

#include "platform/MainQueue.h"
#include "stores/ModelContext.h"

namespace sorvin {

std::int64_t storedDate(Date date)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
}

Date dateFromStored(std::int64_t nanoseconds)
{
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(nanoseconds)));
}

int RecordType::propertyIndex(const QString &name) const
{
    for (size_t i = 0; i < properties.size(); ++i) {
        if (name == QLatin1String(properties[i].name))
            return int(i);
    }
    return -1;
}

PersistentRecord::PersistentRecord(const RecordType &type) : m_type(&type)
{
    m_values.reserve(type.properties.size());
    for (const PropertyDefinition &p : type.properties)
        m_values.push_back(p.defaultValue);
}

void PersistentRecord::setValue(int index, StoreValue value)
{
    SORVIN_MAIN_THREAD_ONLY();
    objectWillChange.notify();
    m_values[size_t(index)] = std::move(value);
    if (m_context)
        m_context->recordChanged(*this);
}

}  // namespace sorvin
