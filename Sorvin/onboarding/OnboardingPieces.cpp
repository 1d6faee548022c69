/*
 * Implements the shared parts that pages are assembled from, with the sizing and screen reader
 * text they need. StepScaffold frames a page and gathers its spoken summary from the pieces marked
 * with kSummary, which makeSubtitle sets. CentredBox has no layout of its own, so it passes size
 * questions and layout requests between its child and its parent. KeyPhrase rebuilds its
 * accessible name after each change to its words.
 */
#include "onboarding/OnboardingPieces.h"

#include "dictation/AppSettings.h"
#include "onboarding/OnboardingServices.h"

#include "shell/Styles.h"
#include "shell/SymbolTile.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>

namespace sorvin {

WrappedText *makeSubtitle(const QString &text, QWidget *parent)
{
    auto *subtitle = new WrappedText(text, Theme::font(13), Theme::inkSecondary, 3, parent);
    subtitle->setAlignment(Qt::AlignHCenter);
    subtitle->setMaximumTextWidth(420);
    // This mark is what lets updateSummary find the subtitle and read it out with the heading.
    subtitle->setProperty(StepScaffold::kSummary, true);
    return subtitle;
}

WrappedText *makeCaption(const QString &text, const QColor &color, QWidget *parent)
{
    return new WrappedText(text, Theme::font(11), color, 2, parent);
}

QString keyLabel(DictationKey key)
{
    // In a sentence fn is just "fn"; the page says on its own that X11 never delivers it.
    return key == DictationKey::fn ? QStringLiteral("fn") : dictationKeyDisplayName(key);
}

KeyGuide::Naming keyNaming(const OnboardingServices &services)
{
    const DictationKey key = services.settings.dictationKey.get();
    const KeyGuide::Naming own{keyLabel(key), dictationKeyBadgeLabel(key), true, false};
    const KeyGuideServices *guide = services.keyGuide;
    // Without a key guide the key's own names stand. With one, they are passed in along with the
    // bound trigger, which is an empty string when no callback is set.
    if (!guide)
        return own;
    return guide->guide.naming(own.phrase, own.cap, guide->boundTrigger ? guide->boundTrigger() : QString());
}

// ---- CentredBox ----------------------------------------------------------------------------

CentredBox::CentredBox(QWidget *child, int maximumWidth, QWidget *parent)
    : QWidget(parent), m_child(child), m_maximumWidth(maximumWidth)
{
    // Taking the child as a Qt child also hands over ownership, so it is deleted with the box.
    child->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int CentredBox::childWidth(int width) const { return std::min(width, m_maximumWidth); }

int CentredBox::heightForWidth(int width) const
{
    const int w = childWidth(width);
    // A child whose height does not depend on its width answers with its size hint, whatever width
    // it is given.
    return m_child->hasHeightForWidth() ? m_child->heightForWidth(w) : m_child->sizeHint().height();
}

QSize CentredBox::sizeHint() const { return {m_maximumWidth, heightForWidth(m_maximumWidth)}; }

QSize CentredBox::minimumSizeHint() const
{
    // A plain widget can report -1 as its minimum width, so that is raised to 0 first. The cap
    // then keeps a wide child from forcing the box past its maximum.
    const int w = std::min(m_maximumWidth, std::max(0, m_child->minimumSizeHint().width()));
    return {w, heightForWidth(w)};
}

void CentredBox::resizeEvent(QResizeEvent *)
{
    // With a maximum of 420, a box 600 wide puts the child at x = 90; a box 300 wide gives it all
    // 300 at x = 0.
    const int w = childWidth(width());
    m_child->setGeometry((width() - w) / 2, 0, w, height());
}

bool CentredBox::event(QEvent *event)
{
    // A child that grows or shrinks (a card gaining a row) asks its parent's layout again.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        // The box may keep its size when the child changes, and then Qt sends no resize, so the
        // child is placed again here. The handler ignores its argument, which is why null will do.
        resizeEvent(nullptr);
    }
    return QWidget::event(event);
}

// ---- LogoMark --------------------------------------------------------------------------------

LogoMark::LogoMark(QWidget *parent) : QWidget(parent) { setFixedSize(72, 72); }

void LogoMark::paintEvent(QPaintEvent *)
{
    // Being static, the renderer loads the drawing on first paint and is then shared by every
    // LogoMark.
    static QSvgRenderer renderer(QStringLiteral(":/onboarding/se.quentor.sorvin.svg"));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QSizeF size = renderer.defaultSize();
    // The drawing keeps its proportions and is centred in what is left: one of 100 by 50 becomes
    // 72 by 36, with 18 free above and below.
    size.scale(QSizeF(rect().size()), Qt::KeepAspectRatio);
    renderer.render(&p, QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

// ---- StepScaffold ----------------------------------------------------------------------------

StepScaffold::StepScaffold(const OnboardingFlow::Heading &heading, QWidget *parent)
    : QWidget(parent), m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(14);

    m_stepLabel = styledLabel(QString(), Theme::font(10.5, Theme::semibold, 1.2), Theme::inkFaint, this);
    m_column->addWidget(m_stepLabel, 0, Qt::AlignHCenter);

    if (heading.emblem.isEmpty()) {
        m_column->addWidget(new LogoMark(this), 0, Qt::AlignHCenter);
    } else {
        auto *tile = new SymbolTile(heading.emblem, 16, 28, this);
        tile->setFixedSize(64, 64);
        m_column->addWidget(tile, 0, Qt::AlignHCenter);
    }

    QFont titleFont = Theme::font(26, QFont::Bold, -0.5);
    m_title = new WrappedText(heading.title, titleFont, Theme::ink, 0, this);
    m_title->setAlignment(Qt::AlignHCenter);
    setAccessibleRole(m_title, QAccessible::Heading);
    m_column->addWidget(m_title);
    // Readers are handed the page itself when it comes: its heading, then what it says.
    setAccessibleRole(this, QAccessible::Grouping);
    setAccessibleName(heading.title);
}

void StepScaffold::updateSummary()
{
    QStringList said;
    for (const QWidget *piece : findChildren<QWidget *>()) {
        // isHidden asks about the piece itself, so texts count before their window is shown, when
        // isVisible would still be false.
        if (!piece->property(kSummary).toBool() || piece->isHidden())
            continue;
        const auto *text = dynamic_cast<const WrappedText *>(piece);
        // A WrappedText gives its text, any other piece its accessible name. Pieces with neither
        // are skipped, so the join leaves no double spaces.
        const QString words = text ? text->text() : piece->accessibleName();
        if (!words.isEmpty())
            said << words;
    }
    const QString summary = said.join(u' ');
    // An unchanged description is not set again, so repeated refreshes give readers no reason to
    // announce it anew.
    if (summary != accessibleDescription())
        setAccessibleDescription(summary);
}

void StepScaffold::setStepLabel(const QString &text) { m_stepLabel->setText(text); }
QString StepScaffold::stepLabel() const { return m_stepLabel->text(); }
QString StepScaffold::title() const { return m_title->text(); }

void StepScaffold::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The best break depends on the width, so it is worked out again at each resize.
    balanceTitle(width());
}

void StepScaffold::balanceTitle(int width)
{
    // The limit from the previous width is dropped first, and stays dropped if the title now fits
    // on one line.
    m_title->setMaximumTextWidth(0);
    const int lines = m_title->lineCount(width);
    if (lines < 2)
        return;
    // The narrowest width that still takes no more lines.
    int low = width / lines, high = width;
    // Binary search in which high always fits the line count and low moves past widths that do
    // not. For two lines at width 400 it starts between 200 and 400 and tries 300: if that fits,
    // high becomes 300, otherwise low becomes 301. It relies on a wider title never needing more
    // lines.
    while (low < high) {
        const int mid = (low + high) / 2;
        if (m_title->lineCount(mid) <= lines)
            high = mid;
        else
            low = mid + 1;
    }
    m_title->setMaximumTextWidth(high);
}

void StepScaffold::setContent(QWidget *content)
{
    content->setParent(this);
    m_column->addWidget(content);
    // The stretch takes the spare height below the content. A second call would append beneath it
    // rather than replace the first content.
    m_column->addStretch(1);
}

// ---- RowButton -----------------------------------------------------------------------------

RowButton::RowButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The attribute also covers the child's own children, so marking the outermost part is enough.
void RowButton::passClicks(QWidget *child) { child->setAttribute(Qt::WA_TransparentForMouseEvents); }

// ---- KeyPhrase -------------------------------------------------------------------------------

KeyPhrase::KeyPhrase(DictationKey key, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_verb = styledLabel(QStringLiteral("Hold"), Theme::font(12.5), Theme::inkSecondary, this);
    row->addWidget(m_verb);
    m_cap = new Keycap(dictationKeyBadgeLabel(key), 36, 13, this);
    row->addWidget(m_cap);
    row->addWidget(styledLabel(QStringLiteral("and speak"), Theme::font(12.5), Theme::inkSecondary, this));
    nameForReaders();
}

void KeyPhrase::setKey(DictationKey key)
{
    // Only the cap changes here; the verb stays as the last setNaming left it.
    m_cap->setLabel(dictationKeyBadgeLabel(key));
    nameForReaders();
}

void KeyPhrase::setNaming(const KeyGuide::Naming &naming)
{
    m_verb->setText(naming.toggles ? QStringLiteral("Press") : QStringLiteral("Hold"));
    m_cap->setLabel(naming.cap);
    nameForReaders();
}

QString KeyPhrase::capLabel() const { return m_cap->label(); }

// Built from the labels as they stand, so what is heard matches what is seen. Change the labels
// first and call nameForReaders after, or the old sentence stays.
QString KeyPhrase::sentence() const { return m_verb->text() + u' ' + m_cap->label() + QStringLiteral(" and speak"); }

void KeyPhrase::nameForReaders() { setAccessibleName(sentence()); }

}  // namespace sorvin
