#pragma once

#include "dictation/ToneCategory.h"
#include "platform/Published.h"
#include "platform/Result.h"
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

    // Null when refused: empty, equal but for case, a heard phrase already tombstoned, replaced
    // by the dictionary or proposed.
    std::shared_ptr<TermProposal> record(const QString &heard, const QString &text, PhoneticLanguage language,
                                         ToneCategory tone, int evidenceCount, const QString &clusterKey);
    // Newest first.
    std::vector<std::shared_ptr<TermProposal>> proposals() const;
    // How many proposals wait, counted without reading them.
    Result<std::int64_t> count() const;
    // The newest proposal whose heard phrase occurs in `text` as a whole phrase; null for none.
    std::shared_ptr<TermProposal> matchingProposal(const QString &text) const;
    // Teaches the dictionary the pair; the pair when it was learned.
    std::optional<LearnedPair> accept(const std::shared_ptr<TermProposal> &proposal);
    // Tombstones the pair so it is never proposed or learned again.
    void dismiss(const std::shared_ptr<TermProposal> &proposal);

private:
    void removeAndAnnounce(const std::shared_ptr<TermProposal> &proposal);

    ModelContext &m_context;
    DictionaryStore &m_dictionary;
    PhoneticIndexStore &m_index;
};

}  // namespace sorvin
