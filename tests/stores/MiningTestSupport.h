#pragma once

// The stores term mining works on, in a fresh temporary store, with a scripted model.

#include "StoreTestSupport.h"

#include "stores/DictionaryStore.h"
#include "stores/ModelContext.h"
#include "stores/PhoneticIndexStore.h"
#include "stores/TermMiner.h"
#include "stores/TermProposalStore.h"
#include "support/ScriptedMiningModel.h"

namespace sorvin::test {

class MiningStoresTest : public TemporaryStoreTest {
protected:
    void openStores()
    {
        open();
        m_dictionary = std::make_unique<DictionaryStore>(context());
        m_index = std::make_unique<PhoneticIndexStore>(context(), m_defaults);
        m_proposals = std::make_unique<TermProposalStore>(context(), *m_dictionary, *m_index);
    }

    MemoryUserDefaults m_defaults;
    ScriptedMiningModel m_model;
    std::unique_ptr<DictionaryStore> m_dictionary;
    std::unique_ptr<PhoneticIndexStore> m_index;
    std::unique_ptr<TermProposalStore> m_proposals;
    std::unique_ptr<TermMiner> m_miner;
};

}  // namespace sorvin::test
