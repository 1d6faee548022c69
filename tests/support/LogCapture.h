#pragma once

#include "platform/Log.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

namespace sorvin::test {

// Captures every log record while it lives, so tests can assert log lines.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    std::vector<LogRecord> records() const;
    QStringList messages(const QString &category = {}) const;
    bool contains(const QString &message) const;

private:
    struct Sink;
    std::shared_ptr<Sink> m_sink;
    std::shared_ptr<LogSink> m_previous;
};

}  // namespace sorvin::test
