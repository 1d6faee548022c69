/*
 * Sends each log record to the systemd journal as one entry with named fields, after turning its
 * texts into UTF-8.
 */
#include "platform/linux/system/JournalLogSink.h"

#include <QFileInfo>

#include <syslog.h>
#include <systemd/sd-journal.h>

namespace sorvin {

bool JournalLogSink::isReachable()
{
    return QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket"));
}

void JournalLogSink::write(const LogRecord &record)
{
    const QByteArray message = record.message.toUtf8();
    const QByteArray subsystem = record.subsystem.toUtf8();
    const QByteArray category = record.category.toUtf8();
    // The texts go in as %s arguments, so a percent sign in a message is not read as a format.
    // Levels other than error are sent as LOG_INFO.
    sd_journal_send("MESSAGE=%s", message.constData(),
                    "PRIORITY=%d", record.level == LogLevel::error ? LOG_ERR : LOG_INFO,
                    "SYSLOG_IDENTIFIER=sorvin",
                    "SORVIN_SUBSYSTEM=%s", subsystem.constData(),
                    "SORVIN_CATEGORY=%s", category.constData(),
                    nullptr);
}

}  // namespace sorvin
