#include "stores/StoreSchema.h"

#include "stores/DictationRecord.h"
#include "stores/DictionaryEntry.h"
#include "stores/LearnedPairTombstone.h"
#include "stores/PhoneticNGram.h"
#include "stores/TermProposal.h"

namespace sorvin {

const std::vector<const RecordType *> &storeRecordTypes()
{
    static const std::vector<const RecordType *> types{
        &DictationRecord::schema(),
        &DictionaryEntry::schema(),
        &LearnedPairTombstone::schema(),
        &PhoneticNGram::schema(),
        &TermProposal::schema(),
    };
    return types;
}

}  // namespace sorvin
