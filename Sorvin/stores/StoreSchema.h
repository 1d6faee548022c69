#pragma once

#include "stores/PersistentRecord.h"

#include <vector>

namespace sorvin {

// Every record type of the shared store, in schema order. A new type is appended here.
const std::vector<const RecordType *> &storeRecordTypes();

}  // namespace sorvin
