/*
 * Paints a button showing the current output language and opens a two-item menu to pick another.
 * Painting walks x across the same insets, gaps and text width that sizeHint adds up, so the two
 * must change together. A pick goes only to onChoose; the button keeps its old language until
 * setLanguage is called.
 */
#include "settings/OutputLanguageMenu.h"

#include "settings/AppRulesModel.h"
#include "settings/FlagCircle.h"
#include "shell/FocusRing.h"
#include "shell/MenuPicker.h"
#include "shell/Theme.h"

#include <QMenu>
#include <QPainter>

#include <cmath>

namespace sorvin {

namespace {
constexpr double kCircle = 16, kMenuGap = 6, kMenuInsetX = 10, kMenuInsetY = 4, kRadius = 7;
}

OutputLanguageMenu::OutputLanguageMenu(QWidget *parent) : QAbstractButton(parent)
{
    setFont(Theme::font(12));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("The language dictations paste in. English translates what you speak during the cleanup "
                              "pass."));
    setText(AppRulesModel::outputLanguageLabel(m_language));
    connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
}

void OutputLanguageMenu::setLanguage(OutputLanguage language)
{
    m_language = language;
    setText(AppRulesModel::outputLanguageLabel(language));
    // The label's length decides the button's fixed width, so the layout has to ask for the size
    // again; a repaint alone would keep the old width.
    updateGeometry();
    update();
}

QSize OutputLanguageMenu::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // For 50 px of text this gives 48 + 50 plus the chevron's width. The result is rounded up so a
    // fraction of a pixel is not lost at the right edge.
    const double width = kMenuInsetX + kCircle + kMenuGap + metrics.horizontalAdvance(text()) + kMenuGap + MenuChevron::width() + kMenuInsetX;
    const double height = std::max(kCircle, metrics.height()) + 2 * kMenuInsetY;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void OutputLanguageMenu::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF shape(rect());
    paintMenuField(p, shape);

    double x = kMenuInsetX;
    const QRectF circle(x, (height() - kCircle) / 2, kCircle, kCircle);
    if (m_language == OutputLanguage::english)
        FlagCircle::paint(p, DictationLanguage::english, circle);
    else
        AsSpokenCircle::paint(p, circle);
    x += kCircle + kMenuGap;
    const double textWidth = QFontMetricsF(font()).horizontalAdvance(text());
    p.setPen(Theme::ink);
    p.setFont(font());
    p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    x += textWidth + kMenuGap;
    MenuChevron::paint(p, shape, x + MenuChevron::width());
    FocusRing::paintIfShown(p, *this, shape, kRadius);
}

void OutputLanguageMenu::openMenu()
{
    // Each click builds a new menu, so the previous one is dropped here or it would stay a child
    // of the button until the button goes.
    if (m_menu)
        m_menu->deleteLater();
    m_menu = new QMenu(this);
    for (OutputLanguage language : {OutputLanguage::asSpoken, OutputLanguage::english}) {
        QAction *item = m_menu->addAction(AppRulesModel::outputLanguageLabel(language));
        // A language without an icon still gets its item, with the label alone.
        if (const std::optional<QIcon> icon = outputLanguageIcon(language))
            item->setIcon(*icon);
        connect(item, &QAction::triggered, this, [this, language] {
            if (onChoose)
                onChoose(language);
        });
    }
    // popup returns at once, so the menu has to outlive this call. It opens with its top left
    // corner at the button's bottom left.
    m_menu->popup(mapToGlobal(QPoint(0, height())));
}

}  // namespace sorvin
