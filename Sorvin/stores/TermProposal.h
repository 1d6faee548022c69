#pragma once

#include "stores/PersistentRecord.h"

#include <QString>

namespace sorvin {

// A term the miner proposes in place of a phrase the recogniser keeps writing.
class TermProposal final : public PersistentRecord {
public:
    enum Property { heardProperty, textProperty, languageProperty, toneProperty, evidenceCountProperty, createdProperty, clusterKeyProperty };
    static const RecordType &schema();
    TermProposal();

    QString heard() const { return get<QString>(heardProperty); }
    QString text() const { return get<QString>(textProperty); }
    QString language() const { return get<QString>(languageProperty); }
    QString tone() const { return get<QString>(toneProperty); }
    int evidenceCount() const { return get<int>(evidenceCountProperty); }
    Date created() const { return get<Date>(createdProperty); }
    QString clusterKey() const { return get<QString>(clusterKeyProperty); }

    void setHeard(const QString &v) { set(heardProperty, v); }
    void setText(const QString &v) { set(textProperty, v); }
    void setLanguage(const QString &v) { set(languageProperty, v); }
    void setTone(const QString &v) { set(toneProperty, v); }
    void setEvidenceCount(int v) { set(evidenceCountProperty, v); }
    void setCreated(Date v) { set(createdProperty, v); }
    void setClusterKey(const QString &v) { set(clusterKeyProperty, v); }
};

}  // namespace sorvin
