#include "onboarding/OnboardingView.h"

#include "pipeline/AppSettings.h"
#include "shell/Styles.h"
#include "shell/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace sorvin {

OnboardingView::OnboardingView(AppSettings &settings, std::function<void()> onPermissionsChanged,
                               std::function<void()> onFinished, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_onPermissionsChanged(std::move(onPermissionsChanged)),
      m_onFinished(std::move(onFinished))
{
    setFixedSize(560, 580);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::paper);
    setPalette(pal);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(36, 40, 36, 28);
    column->setSpacing(16);
    auto *title = new QLabel(QStringLiteral("Welcome to Sorvin"), this);
    title->setFont(Theme::font(22, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: %1").arg(Theme::ink.name()));
    column->addWidget(title);
    auto *text = new QLabel(
        QStringLiteral("Hold the right Ctrl key, speak, and let go: your words appear where your cursor is. Tap the "
                       "key to cancel, double-tap it to dictate hands-free.\n\nEverything is transcribed on this "
                       "computer; nothing leaves it."),
        this);
    text->setWordWrap(true);
    text->setFont(Theme::font(13));
    text->setStyleSheet(QStringLiteral("color: %1").arg(Theme::inkSecondary.name()));
    column->addWidget(text);
    column->addStretch(1);
    auto *start = new DarkButton(QStringLiteral("Start dictating"), this);
    connect(start, &QPushButton::clicked, this, [this] { finish(); });
    column->addWidget(start, 0, Qt::AlignRight);
}

void OnboardingView::finish()
{
    m_settings.hasCompletedOnboarding = true;
    if (m_onFinished)
        m_onFinished();
}

}  // namespace sorvin
