#pragma once

#include "dictation/DictationLanguage.h"

#include <QWidget>

#include <optional>

namespace sorvin {

// The capsule on a rule row whose dictations paste in English: the spoken language's flag, an
// arrow and the English flag (the English flag alone when English is all the user speaks),
// faint while nothing can translate.
class TranslationBadge : public QWidget {
public:
    TranslationBadge(std::optional<DictationLanguage> from, bool dimmed, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    bool isDimmed() const { return m_dimmed; }
    std::optional<DictationLanguage> from() const { return m_from; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::optional<DictationLanguage> m_from;
    bool m_dimmed;
};

}  // namespace sorvin
