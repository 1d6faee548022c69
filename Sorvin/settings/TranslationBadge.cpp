/*
 * Paints the translation capsule and works out the size it needs. The constructor stores the
 * source language first, then fixes the widget to sizeHint(), which depends on it. paintEvent
 * walks the same widths from left to right, so the two must change together.
 */
#include "settings/TranslationBadge.h"

#include "settings/AppRulesModel.h"
#include "settings/FlagCircle.h"
#include "shell/Styles.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"

#include <QPainter>

#include <cmath>

namespace sorvin {

namespace {
constexpr double kFlag = 18, kArrow = 8, kBadgeGap = 5, kBadgeInsetX = 7, kBadgeInsetY = 4;
}

TranslationBadge::TranslationBadge(std::optional<DictationLanguage> from, bool dimmed, QWidget *parent)
    : QWidget(parent), m_from(from), m_dimmed(dimmed)
{
    setToolTip(AppRulesModel::translationBadgeTooltip(dimmed));
    setFixedSize(sizeHint());
}

QSize TranslationBadge::sizeHint() const
{
    // Without a source language this is 7 + 18 + 7 = 32 wide and 18 + 2 * 4 = 26 high. A source
    // language adds its flag, the arrow's box and a gap of 5 on either side of the arrow.
    double width = kBadgeInsetX + kFlag + kBadgeInsetX;
    if (m_from)
        width += kFlag + kBadgeGap + Symbols::glyphBox(kArrow) + kBadgeGap;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(kFlag + 2 * kBadgeInsetY)};
}

void TranslationBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so capsule, flags and arrow fade together.
    p.setOpacity(m_dimmed ? 0.45 : 1.0);
    const QRectF capsule(rect());
    paintCapsule(p, capsule, Theme::chipFill, Theme::chipBorder);

    double x = kBadgeInsetX;
    if (m_from) {
        FlagCircle::paint(p, *m_from, QRectF(x, kBadgeInsetY, kFlag, kFlag));
        x += kFlag + kBadgeGap;
        const double arrow = Symbols::glyphBox(kArrow);
        Symbols::paint(p, QStringLiteral("arrow.right"), QRectF(x, (height() - arrow) / 2, arrow, arrow), kArrow, QFont::Bold,
                       Theme::inkSecondary);
        x += arrow + kBadgeGap;
    }
    FlagCircle::paint(p, DictationLanguage::english, QRectF(x, kBadgeInsetY, kFlag, kFlag));
}

}  // namespace sorvin
