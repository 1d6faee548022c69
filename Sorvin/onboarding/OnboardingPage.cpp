#include "onboarding/OnboardingPage.h"

#include <QVBoxLayout>

namespace sorvin {

OnboardingPage::OnboardingPage(OnboardingWindow &view) : m_view(view), m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(14);
}

}  // namespace sorvin
