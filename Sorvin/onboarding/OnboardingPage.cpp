/*
 * Sets up the column a page fills, and hands keyboard focus to the first control offered that is
 * not null, or else to the window's forward button.
 */
#include "onboarding/OnboardingPage.h"

#include "onboarding/OnboardingWindow.h"
#include "shell/FocusHandover.h"

#include <QVBoxLayout>

namespace sorvin {

OnboardingPage::OnboardingPage(OnboardingWindow &view) : m_view(view), m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(14);
}

void OnboardingPage::handFocusOn(QWidget *cancel, QWidget *download)
{
    if (QWidget *next = cancel ? cancel : download)
        FocusHandover::giveTo(next);
    else
        m_view.focusForward();
}

}  // namespace sorvin
