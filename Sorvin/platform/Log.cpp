#include "platform/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace sorvin {
namespace {

std::mutex g_mutex;
std::shared_ptr<LogSink> g_sink;

QString formatMessage(const char *format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
        return QString::fromUtf8(format);
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return QString::fromUtf8(buffer.data(), n);
}

}  // namespace

void Logger::info(const char *format, ...) const
{
    va_list args;
    va_start(args, format);
    const QString message = formatMessage(format, args);
    va_end(args);
    write(LogLevel::info, message);
}

void Logger::error(const char *format, ...) const
{
    va_list args;
    va_start(args, format);
    const QString message = formatMessage(format, args);
    va_end(args);
    write(LogLevel::error, message);
}

void Logger::write(LogLevel level, const QString &message) const
{
    LogRecord record{QString::fromLatin1(subsystem), QString::fromUtf8(m_category), level, message};
    std::lock_guard lock(g_mutex);
    if (!g_sink)
        g_sink = std::make_shared<StderrLogSink>();
    g_sink->write(record);
}

void Logger::setSink(std::shared_ptr<LogSink> sink)
{
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

std::shared_ptr<LogSink> Logger::sink()
{
    std::lock_guard lock(g_mutex);
    return g_sink;
}

void StderrLogSink::write(const LogRecord &record)
{
    const QByteArray line = QStringLiteral("sorvin %1 [%2] %3\n")
                                .arg(record.level == LogLevel::error ? QStringLiteral("error") : QStringLiteral("info"),
                                     record.category, record.message)
                                .toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

}  // namespace sorvin
