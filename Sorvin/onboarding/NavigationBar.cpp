/*
 * Lays out and paints the bar under the pages by hand, without a Qt layout. showFlow copies the
 * dots from the flow, sets the buttons to match and places them; paintEvent later draws from that
 * copy, so the flow need not outlive the call. Clicks go out through the two callbacks, and the
 * bar itself never changes the step.
 */
#include "onboarding/NavigationBar.h"

#include "shell/Styles.h"
#include "shell/Theme.h"

#include <QPainter>

#include <algorithm>

namespace sorvin {
namespace {

constexpr int kPadX = 20, kPadY = 14;
constexpr double kDot = 6, kDotSpacing = 6;

QColor dotColor(OnboardingFlow::Dot dot)
{
    switch (dot) {
    case OnboardingFlow::Dot::current: return Theme::accent;
    case OnboardingFlow::Dot::done: return Theme::accentBorder;
    case OnboardingFlow::Dot::ahead: return Theme::switchOff;
    }
    return Theme::switchOff;
}

}  // namespace

NavigationBar::NavigationBar(QWidget *parent)
    : QWidget(parent), m_back(new QuietButton(QStringLiteral("Back"), false, this)),
      m_forward(new DarkButton(QStringLiteral("Continue"), this))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The callback is looked up at click time, so it can be set or replaced after construction.
    // While it is empty a click does nothing.
    connect(m_back, &QPushButton::clicked, this, [this] {
        if (onBack)
            onBack();
    });
    connect(m_forward, &QPushButton::clicked, this, [this] {
        if (onForward)
            onForward();
    });
}

void NavigationBar::showFlow(const OnboardingFlow &flow)
{
    m_dots.clear();
    for (int i = 0; i < flow.count(); ++i)
        m_dots.push_back(flow.dot(i));
    m_back->setVisible(flow.showsBack());
    m_forward->setText(flow.forwardTitle());
    // The forward title changes the button's width without resizing the bar, so no resizeEvent
    // would move it back against the right edge.
    place();
    update();
}

QSize NavigationBar::sizeHint() const
{
    // Back counts even while hidden, so the hint does not jump between the first page and the
    // second.
    const int buttons = std::max(m_back->sizeHint().height(), m_forward->sizeHint().height());
    return {2 * kPadX + m_back->sizeHint().width() + m_forward->sizeHint().width(), 2 * kPadY + buttons};
}

void NavigationBar::place()
{
    const QSize back = m_back->sizeHint(), forward = m_forward->sizeHint();
    m_back->setGeometry(kPadX, (height() - back.height()) / 2, back.width(), back.height());
    m_forward->setGeometry(width() - kPadX - forward.width(), (height() - forward.height()) / 2, forward.width(),
                           forward.height());
}

void NavigationBar::resizeEvent(QResizeEvent *) { place(); }

void NavigationBar::paintEvent(QPaintEvent *)
{
    // Besides having nothing to draw, an empty list would make the unsigned size() - 1 below wrap
    // around to a huge number.
    if (m_dots.empty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // There is one gap fewer than there are dots: nine dots take 9 * 6 + 8 * 6 = 102, so in a bar
    // 600 wide the first starts at x = 249.
    const double total = m_dots.size() * kDot + (m_dots.size() - 1) * kDotSpacing;
    double x = (width() - total) / 2;
    const double y = (height() - kDot) / 2;
    for (OnboardingFlow::Dot dot : m_dots) {
        p.setBrush(dotColor(dot));
        p.drawEllipse(QRectF(x, y, kDot, kDot));
        x += kDot + kDotSpacing;
    }
}

}  // namespace sorvin
