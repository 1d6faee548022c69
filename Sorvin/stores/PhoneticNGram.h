#pragma once

#include "platform/RawEnum.h"
#include "stores/PersistentRecord.h"

#include <QString>

#include <optional>

namespace sorvin {

// One heard phrase of the phonetic index: per key and language, how often and when it was heard
// and what mining made of it.
class PhoneticNGram final : public PersistentRecord {
public:
    enum class Resolution { added, proposed, dismissed, rejected };
    enum Property {
        keyProperty,
        languageProperty,
        exampleFormProperty,
        wordCountProperty,
        toneProperty,
        countProperty,
        firstSeenProperty,
        lastSeenProperty,
        resolvedRawProperty
    };

    static const RecordType &schema();
    PhoneticNGram();

    QString key() const { return get<QString>(keyProperty); }
    QString language() const { return get<QString>(languageProperty); }
    QString exampleForm() const { return get<QString>(exampleFormProperty); }
    int wordCount() const { return get<int>(wordCountProperty); }
    QString tone() const { return get<QString>(toneProperty); }
    int count() const { return get<int>(countProperty); }
    Date firstSeen() const { return get<Date>(firstSeenProperty); }
    Date lastSeen() const { return get<Date>(lastSeenProperty); }
    std::optional<QString> resolvedRaw() const { return get<std::optional<QString>>(resolvedRawProperty); }

    void setKey(const QString &v) { set(keyProperty, v); }
    void setLanguage(const QString &v) { set(languageProperty, v); }
    void setExampleForm(const QString &v) { set(exampleFormProperty, v); }
    void setWordCount(int v) { set(wordCountProperty, v); }
    void setTone(const QString &v) { set(toneProperty, v); }
    void setCount(int v) { set(countProperty, v); }
    void setFirstSeen(Date v) { set(firstSeenProperty, v); }
    void setLastSeen(Date v) { set(lastSeenProperty, v); }
    void setResolvedRaw(const std::optional<QString> &v) { set(resolvedRawProperty, v); }

    // The resolution, when the stored raw value is one of the four.
    std::optional<Resolution> resolution() const;
    // Open: no resolution, or a raw value that names none.
    bool isOpen() const { return !resolution().has_value(); }
};

template <>
struct RawEnumCases<PhoneticNGram::Resolution> {
    static constexpr std::array cases{std::pair{PhoneticNGram::Resolution::added, "added"},
                                      std::pair{PhoneticNGram::Resolution::proposed, "proposed"},
                                      std::pair{PhoneticNGram::Resolution::dismissed, "dismissed"},
                                      std::pair{PhoneticNGram::Resolution::rejected, "rejected"}};
};

}  // namespace sorvin
