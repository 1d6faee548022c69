#pragma once

// Logging by category under the subsystem "se.quentor.sorvin". Messages carry counts, timings,
// reason names and language codes - never dictated or typed text.

#include <QString>

#include <memory>

namespace sorvin {

enum class LogLevel { info, error };

struct LogRecord {
    QString subsystem;
    QString category;
    LogLevel level = LogLevel::info;
    QString message;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord &record) = 0;  // called from any thread, one at a time
};

class Logger {
public:
    static constexpr const char *subsystem = "se.quentor.sorvin";

    explicit Logger(const char *category) : m_category(category) {}

    void info(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    void write(LogLevel level, const QString &message) const;

    const char *category() const { return m_category; }

    // Where every logger writes; the standard error stream until main() picks the journal.
    static void setSink(std::shared_ptr<LogSink> sink);
    static std::shared_ptr<LogSink> sink();

private:
    const char *m_category;
};

// Writes "[category] message" lines to standard error.
class StderrLogSink final : public LogSink {
public:
    void write(const LogRecord &record) override;
};

}  // namespace sorvin
