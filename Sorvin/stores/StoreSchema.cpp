#include "stores/StoreSchema.h"

#include "stores/DictationRecord.h"
#include "stores/DictionaryEntry.h"
#include "stores/LearnedPairTombstone.h"

namespace sorvin {

const std::vector<const RecordType *> &storeRecordTypes()
{
    static const std::vector<const RecordType *> types{
        &DictationRecord::schema(),
        &DictionaryEntry::schema(),
        &LearnedPairTombstone::schema(),
    };
    return types;
}

}  // namespace sorvin
