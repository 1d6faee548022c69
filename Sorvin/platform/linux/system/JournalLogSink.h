#pragma once

#include "platform/Log.h"

namespace sorvin {

// Writes log records to the systemd journal with fields for subsystem and category.
class JournalLogSink final : public LogSink {
public:
    static bool isReachable();
    void write(const LogRecord &record) override;
};

}  // namespace sorvin
