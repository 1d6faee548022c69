#pragma once

#include "stores/PersistentRecord.h"

#include <QString>

namespace sorvin {

// A removed pair, or a removed mined word (empty heard form), never to be learned again.
class LearnedPairTombstone final : public PersistentRecord {
public:
    enum Property { heardProperty, textProperty, addedProperty };

    static const RecordType &schema();

    LearnedPairTombstone();
    static std::shared_ptr<LearnedPairTombstone> make(const QString &heard, const QString &text, Date added);

    QString heard() const { return get<QString>(heardProperty); }
    QString text() const { return get<QString>(textProperty); }
    Date added() const { return get<Date>(addedProperty); }

    void setHeard(const QString &v) { set(heardProperty, v); }
    void setText(const QString &v) { set(textProperty, v); }
    void setAdded(Date v) { set(addedProperty, v); }
};

}  // namespace sorvin
