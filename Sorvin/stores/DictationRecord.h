#pragma once

#include "stores/PersistentRecord.h"

#include <QString>

#include <optional>

namespace sorvin {

// One finished dictation of the history. Made by the pipeline, never changed afterwards.
class DictationRecord final : public PersistentRecord {
public:
    enum Property {
        timestampProperty,
        appNameProperty,
        bundleIdProperty,
        rawTextProperty,
        cleanedTextProperty,
        wasCleanedProperty,
        insertionSucceededProperty,
        engineProperty,
        transcribeSecondsProperty,
        cleanupSecondsProperty,
        medianGapSecondsProperty,
        pauseBreakCountProperty,
        rejectedBreakSitesProperty,
        translatedToProperty,
    };

    static const RecordType &schema();

    DictationRecord();
    // The seven later properties start absent and are set one by one.
    static std::shared_ptr<DictationRecord> make(Date timestamp, const QString &appName, const QString &bundleId,
                                                 const QString &rawText, const std::optional<QString> &cleanedText,
                                                 bool wasCleaned, bool insertionSucceeded);

    Date timestamp() const { return get<Date>(timestampProperty); }
    QString appName() const { return get<QString>(appNameProperty); }
    QString bundleId() const { return get<QString>(bundleIdProperty); }
    QString rawText() const { return get<QString>(rawTextProperty); }
    std::optional<QString> cleanedText() const { return get<std::optional<QString>>(cleanedTextProperty); }
    bool wasCleaned() const { return get<bool>(wasCleanedProperty); }
    bool insertionSucceeded() const { return get<bool>(insertionSucceededProperty); }
    std::optional<QString> engine() const { return get<std::optional<QString>>(engineProperty); }
    std::optional<double> transcribeSeconds() const { return get<std::optional<double>>(transcribeSecondsProperty); }
    std::optional<double> cleanupSeconds() const { return get<std::optional<double>>(cleanupSecondsProperty); }
    std::optional<double> medianGapSeconds() const { return get<std::optional<double>>(medianGapSecondsProperty); }
    std::optional<int> pauseBreakCount() const { return get<std::optional<int>>(pauseBreakCountProperty); }
    std::optional<int> rejectedBreakSites() const { return get<std::optional<int>>(rejectedBreakSitesProperty); }
    std::optional<QString> translatedTo() const { return get<std::optional<QString>>(translatedToProperty); }

    void setTimestamp(Date v) { set(timestampProperty, v); }
    void setAppName(const QString &v) { set(appNameProperty, v); }
    void setBundleId(const QString &v) { set(bundleIdProperty, v); }
    void setRawText(const QString &v) { set(rawTextProperty, v); }
    void setCleanedText(const std::optional<QString> &v) { set(cleanedTextProperty, v); }
    void setWasCleaned(bool v) { set(wasCleanedProperty, v); }
    void setInsertionSucceeded(bool v) { set(insertionSucceededProperty, v); }
    void setEngine(const std::optional<QString> &v) { set(engineProperty, v); }
    void setTranscribeSeconds(std::optional<double> v) { set(transcribeSecondsProperty, v); }
    void setCleanupSeconds(std::optional<double> v) { set(cleanupSecondsProperty, v); }
    void setMedianGapSeconds(std::optional<double> v) { set(medianGapSecondsProperty, v); }
    void setPauseBreakCount(std::optional<int> v) { set(pauseBreakCountProperty, v); }
    void setRejectedBreakSites(std::optional<int> v) { set(rejectedBreakSitesProperty, v); }
    void setTranslatedTo(const std::optional<QString> &v) { set(translatedToProperty, v); }

    // The text to show: the pasted text when it differed from the transcript, else the transcript.
    QString displayText() const { return cleanedText().value_or(rawText()); }
};

}  // namespace sorvin
