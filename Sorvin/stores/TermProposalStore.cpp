#include "stores/TermProposalStore.h"

#include "platform/MainQueue.h"
#include "stores/DictionaryStore.h"
#include "stores/LearnedPairTombstone.h"
#include "stores/ModelContext.h"
#include "stores/PhoneticIndexStore.h"
#include "stores/UnicodeText.h"
#include "stores/WholeWord.h"

namespace sorvin {

TermProposalStore::TermProposalStore(ModelContext &context, DictionaryStore &dictionary, PhoneticIndexStore &index)
    : m_context(context), m_dictionary(dictionary), m_index(index)
{
}

TermProposalStore::~TermProposalStore() = default;

std::shared_ptr<TermProposal> TermProposalStore::record(const QString &heard, const QString &text,
                                                        PhoneticLanguage language, ToneCategory tone, int evidenceCount,
                                                        const QString &clusterKey)
{
    SORVIN_MAIN_THREAD_ONLY();
    const QString h = unicode::trimmed(heard);
    const QString t = unicode::trimmed(text);
    if (h.isEmpty() || t.isEmpty() || unicode::equalsCaseInsensitive(h, t))
        return nullptr;
    if (m_dictionary.isHeardTombstoned(h))
        return nullptr;
    for (const auto &pair : m_dictionary.replacementPairs()) {
        if (unicode::equalsCaseInsensitive(pair.heard, h))
            return nullptr;
    }
    for (const auto &existing : proposals()) {
        if (unicode::equalsCaseInsensitive(existing->heard(), h))
            return nullptr;
    }
    auto proposal = std::make_shared<TermProposal>();
    proposal->setHeard(h);
    proposal->setText(t);
    proposal->setLanguage(rawValue(language));
    proposal->setTone(rawValue(tone));
    proposal->setEvidenceCount(evidenceCount);
    proposal->setCreated(Clock::current().wallNow());
    proposal->setClusterKey(clusterKey);
    m_context.insert(proposal);
    (void)m_context.save();
    objectWillChange.notify();
    return proposal;
}

std::vector<std::shared_ptr<TermProposal>> TermProposalStore::proposals() const
{
    SORVIN_MAIN_THREAD_ONLY();
    const FetchDescriptor descriptor{{}, {SortDescriptor::reverse(QStringLiteral("created"))}, {}};
    return m_context.fetch<TermProposal>(descriptor).valueOr({});
}

Result<std::int64_t> TermProposalStore::count() const { return m_context.fetchCount<TermProposal>(); }

std::shared_ptr<TermProposal> TermProposalStore::matchingProposal(const QString &text) const
{
    if (text.isEmpty())
        return nullptr;
    for (const auto &proposal : proposals()) {
        if (!proposal->heard().isEmpty() && containsWholeWord(proposal->heard(), text))
            return proposal;
    }
    return nullptr;
}

void TermProposalStore::removeAndAnnounce(const std::shared_ptr<TermProposal> &proposal)
{
    m_context.remove(proposal);
    (void)m_context.save();
    objectWillChange.notify();
}

std::optional<LearnedPair> TermProposalStore::accept(const std::shared_ptr<TermProposal> &proposal)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!proposal || proposal->isDeleted())
        return std::nullopt;
    const QString heard = proposal->heard();
    const QString text = proposal->text();
    const bool learned = m_dictionary.learn(heard, text, DictionaryEntry::Source::mined);
    if (const auto language = phoneticLanguageFromLocaleIdentifier(proposal->language())) {
        m_index.resolveKey(proposal->clusterKey(), *language,
                           learned ? PhoneticNGram::Resolution::added : PhoneticNGram::Resolution::dismissed);
    }
    removeAndAnnounce(proposal);
    if (!learned)
        return std::nullopt;
    return LearnedPair{heard, text};
}

void TermProposalStore::dismiss(const std::shared_ptr<TermProposal> &proposal)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!proposal || proposal->isDeleted())
        return;
    if (!m_dictionary.isTombstoned(proposal->heard(), proposal->text())) {
        m_context.insert(LearnedPairTombstone::make(proposal->heard(), proposal->text(), Clock::current().wallNow()));
        (void)m_context.save();
    }
    if (const auto language = phoneticLanguageFromLocaleIdentifier(proposal->language()))
        m_index.resolveKey(proposal->clusterKey(), *language, PhoneticNGram::Resolution::dismissed);
    removeAndAnnounce(proposal);
}

}  // namespace sorvin
