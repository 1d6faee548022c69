#pragma once

#include "pipeline/ToneCategory.h"
#include "platform/Published.h"
#include "stores/LearnedPair.h"
#include "stores/PhoneticLanguage.h"
#include "stores/TermProposal.h"

#include <memory>
#include <optional>
#include <vector>

namespace sorvin {

class DictionaryStore;
class ModelContext;
class PhoneticIndexStore;

// Term proposals waiting for the user's decision. Main thread only.
class TermProposalStore : public ObservableObject {
public:
    TermProposalStore(ModelContext &context, DictionaryStore &dictionary, PhoneticIndexStore &index);
    ~TermProposalStore();
    TermProposalStore(const TermProposalStore &) = delete;
    TermProposalStore &operator=(const TermProposalStore &) = delete;

    std::shared_ptr<TermProposal> record(const QString &heard, const QString &text, PhoneticLanguage language,
                                         ToneCategory tone, int evidenceCount, const QString &clusterKey);
    std::vector<std::shared_ptr<TermProposal>> proposals() const;
    // The newest proposal whose heard phrase occurs in `text` as a whole phrase; null for none.
    std::shared_ptr<TermProposal> matchingProposal(const QString &text) const;
    std::optional<LearnedPair> accept(const std::shared_ptr<TermProposal> &proposal);
    void dismiss(const std::shared_ptr<TermProposal> &proposal);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace sorvin
