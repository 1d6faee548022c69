#include "support/LogCapture.h"

namespace sorvin::test {

struct LogCapture::Sink final : LogSink {
    mutable std::mutex mutex;
    std::vector<LogRecord> records;
    void write(const LogRecord &record) override
    {
        std::lock_guard lock(mutex);
        records.push_back(record);
    }
};

LogCapture::LogCapture() : m_sink(std::make_shared<Sink>()), m_previous(Logger::sink()) { Logger::setSink(m_sink); }

LogCapture::~LogCapture() { Logger::setSink(m_previous); }

std::vector<LogRecord> LogCapture::records() const
{
    std::lock_guard lock(m_sink->mutex);
    return m_sink->records;
}

QStringList LogCapture::messages(const QString &category) const
{
    QStringList out;
    for (const auto &r : records()) {
        if (category.isEmpty() || r.category == category)
            out << r.message;
    }
    return out;
}

bool LogCapture::contains(const QString &message) const { return messages().contains(message); }

}  // namespace sorvin::test
