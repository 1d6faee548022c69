#pragma once

#include "platform/RawEnum.h"
#include "stores/PersistentRecord.h"

#include <QString>

#include <optional>

namespace sorvin {

// One word of the personal dictionary, or a replacement pair when it has a heard form.
class DictionaryEntry final : public PersistentRecord {
public:
    enum class Source { manual, corrected, mined };
    enum Property { textProperty, addedProperty, heardProperty, isAutoLearnedProperty, sourceRawProperty };

    static const RecordType &schema();

    DictionaryEntry();

    QString text() const { return get<QString>(textProperty); }
    Date added() const { return get<Date>(addedProperty); }
    std::optional<QString> heard() const { return get<std::optional<QString>>(heardProperty); }
    bool isAutoLearned() const { return get<bool>(isAutoLearnedProperty); }
    std::optional<QString> sourceRaw() const { return get<std::optional<QString>>(sourceRawProperty); }

    void setText(const QString &v) { set(textProperty, v); }
    void setAdded(Date v) { set(addedProperty, v); }
    void setHeard(const std::optional<QString> &v) { set(heardProperty, v); }
    void setIsAutoLearned(bool v) { set(isAutoLearnedProperty, v); }
    void setSourceRaw(const std::optional<QString> &v) { set(sourceRawProperty, v); }

    // The stored source; an absent or unknown raw value reads as corrected for a learned entry,
    // else manual.
    Source source() const;
    void setSource(Source source);
};

template <>
struct RawEnumCases<DictionaryEntry::Source> {
    static constexpr std::array cases{std::pair{DictionaryEntry::Source::manual, "manual"},
                                      std::pair{DictionaryEntry::Source::corrected, "corrected"},
                                      std::pair{DictionaryEntry::Source::mined, "mined"}};
};

}  // namespace sorvin
