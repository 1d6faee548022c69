#include "shell/Styles.h"

#include "shell/FocusRing.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMap>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace sorvin {

void paintRounded(QPainter &p, const QRectF &r, double radius, const QBrush &fill, const QColor &stroke)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
    if (stroke.isValid()) {
        p.setPen(QPen(stroke, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }
}

SettingsCard::SettingsCard(QWidget *parent)
    : RoundedCard(Look{12, Theme::card, Theme::cardBorder, 1, Theme::cardShadow}, parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 1);  // room for the shadow
    m_layout->setSpacing(0);
}

void SettingsCard::addWidget(QWidget *w) { m_layout->addWidget(w); }

void SettingsCard::addRow(QWidget *row)
{
    if (m_rows++ > 0)
        m_layout->addWidget(new CardDivider(this));
    m_layout->addWidget(row);
}

CardDivider::CardDivider(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

void CardDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::divider);
}

SettingsRow::SettingsRow(const QString &title, const std::optional<QString> &subtitle, QWidget *trailing, QWidget *parent)
    : QWidget(parent), m_title(new QLabel(title, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 14, 18, 14);
    row->setSpacing(16);
    auto *labels = new QVBoxLayout();
    labels->setSpacing(3);
    m_title->setFont(Theme::font(13, QFont::DemiBold));
    m_title->setStyleSheet(QStringLiteral("color: %1").arg(Theme::ink.name()));
    labels->addWidget(m_title);
    if (subtitle) {
        m_subtitle = new WrappedText(*subtitle, Theme::font(12), Theme::inkSecondary, 2, this);
        labels->addWidget(m_subtitle);
    }
    row->addLayout(labels);
    row->addStretch(1);
    if (trailing) {
        row->addWidget(trailing);
        // The row's control (a switch, a slider) is read as what the row says; a button with a
        // label keeps the label as its name ("Remove", what it does) and says the row after it.
        const auto *button = qobject_cast<const QAbstractButton *>(trailing);
        const bool labelled = button && !button->text().isEmpty();
        if (labelled && trailing->accessibleDescription().isEmpty())
            trailing->setAccessibleDescription(subtitle ? title + QStringLiteral(". ") + *subtitle : title);
        if (!labelled && trailing->accessibleName().isEmpty())
            trailing->setAccessibleName(title);
        if (!labelled && subtitle && trailing->accessibleDescription().isEmpty())
            trailing->setAccessibleDescription(*subtitle);
    }
    m_labels = labels;
    m_trailing = trailing;
}

void SettingsRow::alignToTop()
{
    layout()->setAlignment(m_labels, Qt::AlignTop);
    if (m_trailing)
        layout()->setAlignment(m_trailing, Qt::AlignTop);
}

void paintCapsule(QPainter &p, const QRectF &r, const QColor &fill, const QColor &border)
{
    paintRounded(p, r, r.height() / 2, fill, border);
}

void styleScrollBar(QScrollBar *bar)
{
    bar->setStyleSheet(QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 4px 2px 4px 0; }"
                                      "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 32px; }"
                                      "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: %2; }"
                                      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
                                      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
                           .arg(Theme::controlBorder.name(), Theme::inkTertiary.name()));
}

QLabel *styledLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

Eyebrow::Eyebrow(const QString &text, QWidget *parent) : QLabel(text.toUpper(), parent)
{
    QFont f = Theme::font(11, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    setFont(f);
    setStyleSheet(QStringLiteral("color: %1").arg(Theme::inkFaint.name()));
    setContentsMargins(kMargins);
}

bool Eyebrow::event(QEvent *event)
{
    const bool handled = QLabel::event(event);
    // The frame's update on polish sets the margins afresh, and drops them while the label is
    // still smaller than they are (a label made inside a parent is polished at its first size).
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
        setContentsMargins(kMargins);
    return handled;
}

DarkButton::DarkButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    setFont(Theme::font(12.5, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(true);  // Return presses the focused button outside dialogs too, as Space does
}

QSize DarkButton::sizeHint() const
{
    const QSize t = fontMetrics().size(Qt::TextSingleLine, text());
    return {t.width() + 28, t.height() + 12};
}

void DarkButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setOpacity(!isEnabled() ? 0.4 : isDown() ? 0.7 : 1.0);
    paintRounded(p, rect(), 8, Theme::ink);
    p.setPen(Theme::paper);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
    p.setOpacity(1);
    FocusRing::paintIfShown(p, *this, rect(), 8);
}

QuietButton::QuietButton(const QString &text, bool destructive, QWidget *parent)
    : QPushButton(text, parent), m_destructive(destructive)
{
    setFont(Theme::font(12.5, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(true);
}

QSize QuietButton::sizeHint() const
{
    const QSize t = fontMetrics().size(Qt::TextSingleLine, text());
    return {t.width() + 24, t.height() + 12};
}

QColor QuietButton::labelColor() const { return m_destructive ? Theme::destructive : Theme::inkMuted; }

void QuietButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setOpacity(isDown() ? 0.7 : 1.0);
    paintRounded(p, rect(), 8, Qt::white, Theme::controlBorder);
    p.setPen(labelColor());
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
    p.setOpacity(1);
    FocusRing::paintIfShown(p, *this, rect(), 8);
}

AccentToggle::AccentToggle(QWidget *parent) : QAbstractButton(parent), m_animation(new QVariantAnimation(this))
{
    setCheckable(true);
    setFixedSize(38, 23);
    setCursor(Qt::PointingHandCursor);
    m_animation->setDuration(150);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_knob = v.toDouble();
        update();
    });
}

void AccentToggle::animateTo(double target)
{
    m_animation->stop();
    m_animation->setStartValue(m_knob);
    m_animation->setEndValue(target);
    m_animation->start();
}

void AccentToggle::nextCheckState()
{
    m_flipping = true;
    QAbstractButton::nextCheckState();
    m_flipping = false;
}

void AccentToggle::checkStateSet()
{
    // A click slides the knob; so does a value set from code while it slides (a change the
    // owner takes back), else the knob jumps.
    const double target = isChecked() ? 1.0 : 0.0;
    if (m_flipping || m_animation->state() == QAbstractAnimation::Running)
        animateTo(target);
    else
        m_knob = target;
    update();
}

void AccentToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, 38, 23);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? Theme::accent : Theme::switchOff);
    p.drawRoundedRect(track, 11.5, 11.5);
    const double x = 2 + m_knob * (38 - 4 - 19);
    p.setBrush(Theme::knobShadow);
    p.drawEllipse(QRectF(x, 3, 19, 19));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, 2, 19, 19));
    FocusRing::paintIfShown(p, *this, track, 11.5);
}

Keycap::Keycap(const QString &label, double size, double fontSize, QWidget *parent)
    : QWidget(parent), m_label(label), m_size(size), m_fontSize(fontSize)
{
    setFixedSize(sizeHint());
    setAccessibleName(label);
}

QSize Keycap::sizeHint() const
{
    const double label = QFontMetricsF(Theme::font(m_fontSize, QFont::DemiBold)).horizontalAdvance(m_label);
    const double width = std::max(m_size, std::ceil(label + m_size * 0.5));  // a quarter of the side each way
    return QSize(static_cast<int>(width), static_cast<int>(m_size + 2));
}

void Keycap::setLabel(const QString &label)
{
    if (label == m_label)
        return;
    m_label = label;
    setAccessibleName(label);
    setFixedSize(sizeHint());
    update();
}

void Keycap::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, width(), m_size);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::controlBorder);
    p.drawRoundedRect(r.translated(0, 1.5), 9, 9);  // the key's hard lower edge
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, Qt::white);
    g.setColorAt(1, Theme::keycapShade);
    paintRounded(p, r, 9, g, Theme::controlBorder);
    p.setFont(Theme::font(m_fontSize, QFont::DemiBold));
    p.setPen(Theme::keycapInk);
    p.drawText(r, Qt::AlignCenter, m_label);
}

namespace {

struct IconCaches {
    AppIcons::Lookup lookup;
    QMap<QString, std::optional<QImage>> full;
    QMap<QString, std::optional<QImage>> small;
};

IconCaches &caches()
{
    static IconCaches c;
    return c;
}

}  // namespace

void AppIcons::setLookup(Lookup lookup) { caches().lookup = std::move(lookup); }

std::optional<QImage> AppIcons::appIcon(const QString &appId)
{
    auto &c = caches();
    if (auto it = c.full.find(appId); it != c.full.end())
        return *it;
    std::optional<QImage> image = c.lookup ? c.lookup(appId) : std::nullopt;
    c.full.insert(appId, image);
    return image;
}

std::optional<QImage> AppIcons::smallAppIcon(const QString &appId)
{
    auto &c = caches();
    if (auto it = c.small.find(appId); it != c.small.end())
        return *it;
    std::optional<QImage> image;
    if (auto full = appIcon(appId))
        image = full->scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    c.small.insert(appId, image);
    return image;
}

void AppIcons::resetForTesting()
{
    caches().full.clear();
    caches().small.clear();
}

AppIconTile::AppIconTile(const QString &appId, const std::optional<QString> &name, double size, QWidget *parent)
    : QWidget(parent), m_appId(appId), m_name(name), m_size(size)
{
    setFixedSize(sizeHint());
}

QSize AppIconTile::sizeHint() const { return QSize(static_cast<int>(m_size), static_cast<int>(m_size)); }

QString AppIconTile::fallbackLetter(const QString &appId, const std::optional<QString> &name)
{
    const QString &source = name ? *name : appId;
    if (source.isEmpty())
        return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, source);
    const qsizetype end = graphemes.toNextBoundary();
    return source.left(end > 0 ? end : source.size()).toUpper();
}

void AppIconTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF r(0, 0, m_size, m_size);
    if (auto icon = AppIcons::appIcon(m_appId)) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(r, *icon);
        return;
    }
    paintRounded(p, r, m_size * 0.27, Theme::tileFill);
    p.setFont(Theme::font(m_size * 0.47, QFont::Bold));
    p.setPen(Theme::accent);
    p.drawText(r, Qt::AlignCenter, fallbackLetter(m_appId, m_name));
}

}  // namespace sorvin
