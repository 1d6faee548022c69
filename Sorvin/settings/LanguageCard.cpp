/*
 * Shows a row per dictation language that can be ticked, dragged onto another or moved by
 * keyboard, and slides the rows when their order changes. Clicks, Alt+arrow keys, hovers and drops
 * reach LanguageCard through callbacks; it passes them on as onToggle or onMove and leaves its own
 * m_list alone. The new order comes back through setList, which refreshes the rows and calls
 * layOutRows. That computes the target heights and either starts the spring or puts the rows
 * straight in place. m_fromY and m_toY hold the two ends of a slide, and place() sets the rows at
 * a point between them.
 */
#include "settings/LanguageCard.h"

#include "shell/FocusRing.h"
#include "shell/Styles.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace sorvin {

namespace {

// A critically damped-ish spring (damping fraction 0.85) of the given response, as an easing
// curve over the time it takes to settle within 0.1 % of its target.
constexpr double kDamping = 0.85;

// Solves exp(-kDamping * omega * t) = 1/1000 for t, the moment the spring's decaying envelope is
// down to a thousandth. A response of 0.2 s gives about 0.259 s, one of 0.22 s about 0.285 s.
double settleSeconds(double response)
{
    const double omega = 2 * M_PI / response;
    return std::log(1000.0) / (kDamping * omega);
}

// The response is a template parameter because QEasingCurve takes a plain function pointer, which
// cannot carry a captured value. The animation's duration has to be settleSeconds() of the same
// response, or the curve is stretched in time.
template <int ResponseMs>
qreal spring(qreal progress)
{
    // The formula still misses the target by about 0.002 at the end, so the last step is pinned to
    // exactly 1.
    if (progress >= 1)
        return 1;
    const double response = ResponseMs / 1000.0;
    const double omega = 2 * M_PI / response;
    const double damped = omega * std::sqrt(1 - kDamping * kDamping);
    const double t = progress * settleSeconds(response);
    // Step response of an underdamped spring starting at rest: 0 at t = 0, then a peak about 0.6 %
    // past the target before it settles. Callers must therefore accept values slightly above 1.
    return 1 - std::exp(-kDamping * omega * t) * (std::cos(damped * t) + kDamping * omega / damped * std::sin(damped * t));
}

// Works on a copy of the label's palette, so its other colour roles stay as they are.
void setTextColour(QLabel *label, const QColor &colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// "PRIMARY" on a pink capsule.
class PrimaryBadge : public QWidget {
public:
    explicit PrimaryBadge(QWidget *parent) : QWidget(parent) { setFont(Theme::font(10, QFont::Bold)); }
    QSize sizeHint() const override
    {
        // Measured with the font set in the constructor, the same one paintEvent draws with. The
        // extra 14 and 6 leave 7 px at either side and 3 px above and below the text.
        const QSize t = fontMetrics().size(Qt::TextSingleLine, text());
        return {t.width() + 14, t.height() + 6};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on all sides, so the 1 px outline falls on whole pixels and is not cut
        // off at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = r.height() / 2;
        p.setPen(QPen(Theme::accentBorder, 1));
        p.setBrush(Theme::accentSoft);
        p.drawRoundedRect(r, radius, radius);
        p.setPen(Theme::accentDeep);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    static QString text() { return QStringLiteral("PRIMARY"); }
};

// What a dragged row looks like under the pointer.
class DragPreview : public QWidget {
public:
    explicit DragPreview(const QString &name)
    {
        // Keeps the corners outside the rounded outline see-through when the widget is grabbed
        // into a pixmap.
        setAttribute(Qt::WA_TranslucentBackground);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 14, 10);
        row->setSpacing(10);
        row->addWidget(new SymbolView(QStringLiteral("line.3.horizontal"), 12, QFont::DemiBold, Theme::inkTertiary, this));
        auto *label = new QLabel(name, this);
        label->setFont(Theme::font(13, QFont::DemiBold));
        setTextColour(label, Theme::ink);
        row->addWidget(label);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::accent, 1.5));
        p.setBrush(Theme::card);
        // The inset is half the 1.5 px pen, which keeps the stroke inside the widget; a radius of
        // 7.25 along its middle gives 8 at the outer edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 7.25, 7.25);
    }
};

// The three lines a chosen row is dragged by; it carries the language's code as plain text.
class DragHandle : public QWidget {
public:
    explicit DragHandle(QWidget *parent) : QWidget(parent)
    {
        auto *box = new QHBoxLayout(this);
        box->setContentsMargins(6, 8, 6, 8);
        auto *symbol = new SymbolView(QStringLiteral("line.3.horizontal"), 13, QFont::DemiBold, Theme::inkTertiary, this);
        // The symbol covers the middle of the handle; letting the mouse through makes presses
        // there arrive at the handle itself.
        symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
        box->addWidget(symbol);
        setCursor(Qt::OpenHandCursor);
        setToolTip(QStringLiteral("Drag to change which language short dictations use"));
    }
    // A placeholder until LanguageRowView::setRow fills it in; the drag reads its language and
    // name from here.
    LanguageList::Row row{DictationLanguage::swedish, QString()};

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_pressedAt = event->position().toPoint();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        // A drag needs a left press that began on this handle, the button still down, and at least
        // the platform's drag distance travelled. Smaller movements count as a shaky click.
        if (!m_pressedAt || !(event->buttons() & Qt::LeftButton) ||
            (event->position().toPoint() - *m_pressedAt).manhattanLength() < QApplication::startDragDistance())
            return;
        // Forgotten before exec() below, which runs until the drag ends and may swallow the
        // release; one press thus starts one drag.
        m_pressedAt.reset();
        auto *mime = new QMimeData();
        mime->setText(LanguageList::dragPayload(row.language));
        DragPreview preview(row.name);
        // The preview is never shown, so it has no useful size until it is fitted to its layout
        // here. It can live on the stack, since the drag keeps just the grabbed pixmap.
        preview.adjustSize();
        auto *drag = new QDrag(this);
        drag->setMimeData(mime);
        drag->setPixmap(preview.grab());
        drag->setHotSpot(QPoint(20, preview.height() / 2));
        // The result is not used: the row that takes the drop reports the move through onDrop, and
        // nothing is removed at the source. Qt disposes of the QDrag and its mime data afterwards.
        drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
    }
    void mouseReleaseEvent(QMouseEvent *) override { m_pressedAt.reset(); }

private:
    std::optional<QPoint> m_pressedAt;
};

}  // namespace

LanguageToggle::LanguageToggle(QWidget *parent)
    : QAbstractButton(parent), m_tick(new SymbolView(QStringLiteral("square"), 16, QFont::Normal, Theme::inkTertiary, this)),
      m_name(new QLabel(this)), m_badge(new PrimaryBadge(this))
{
    setCursor(Qt::PointingHandCursor);
    // Checkable, so assistive technologies hear a check box and whether it is ticked; the row's
    // setting decides the state, set back after every click.
    setCheckable(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    m_name->setFont(Theme::font(13, QFont::DemiBold));
    setTextColour(m_name, Theme::ink);
    for (QWidget *part : {static_cast<QWidget *>(m_tick), static_cast<QWidget *>(m_name), m_badge}) {
        // Clicks on the tick, name or badge fall through to the button, which makes the whole area
        // toggle.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(part, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
}

void LanguageToggle::setRow(const LanguageList::Row &row)
{
    m_tick->setSymbol(row.chosen ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"));
    m_tick->setColor(row.chosen ? Theme::accent : Theme::inkTertiary);
    m_name->setText(row.name);
    m_badge->setVisible(row.primaryBadge);
    setAccessibleName(row.name);
    // Showing a state is not a user's change, so toggled() stays silent while the tick follows the
    // row.
    const QSignalBlocker blocker(this);
    setChecked(row.chosen);
}

void LanguageToggle::keyPressEvent(QKeyEvent *event)
{
    const bool up = event->key() == Qt::Key_Up, down = event->key() == Qt::Key_Down;
    // Other keys, and plain arrows, go on to QAbstractButton, where Space clicks and the arrows
    // move the focus. A handled key stops here, so the focus stays on the row being moved.
    if ((up || down) && event->modifiers() == Qt::AltModifier && onMoveKey) {
        onMoveKey(up ? -1 : 1);
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void LanguageToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    FocusRing::paintIfShown(p, *this, QRectF(rect()).adjusted(-6, -4, 6, 4) & QRectF(rect()), 6);
}

LanguageRowView::LanguageRowView(DictationLanguage language, QWidget *parent)
    : QWidget(parent), m_row{language, LanguageList::name(language)}, m_toggle(new LanguageToggle(this)),
      m_handle(new DragHandle(this))
{
    setAcceptDrops(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 13, 18, 13);
    row->setSpacing(14);
    row->addWidget(m_toggle, 1, Qt::AlignVCenter);
    row->addWidget(m_handle, 0, Qt::AlignVCenter);
    // Brings the toggle and handle in line with the starting row, which is not chosen: an empty
    // tick box, no badge and no handle.
    setRow(m_row);
}

void LanguageRowView::setRow(const LanguageList::Row &row)
{
    m_row = row;
    m_toggle->setRow(row);
    // The cast holds because the constructor makes m_handle a DragHandle; the header sees a plain
    // QWidget since that class is local to this source.
    static_cast<DragHandle *>(m_handle)->row = row;
    m_handle->setVisible(row.dragHandle);
}

void LanguageRowView::setHighlighted(bool highlighted)
{
    // showHighlight() calls this on all rows at once, so rows whose state stays the same skip the
    // repaint.
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

void LanguageRowView::paintEvent(QPaintEvent *)
{
    if (!m_highlighted)
        return;
    QPainter p(this);
    p.fillRect(rect(), Theme::accentSoft);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Theme::accent, 1.5));
    p.setBrush(Qt::NoBrush);
    // Inset 6 and 2 from the row, the 1.5 px line drawn inside that outline.
    p.drawRoundedRect(QRectF(rect()).adjusted(6.75, 2.75, -6.75, -2.75), 5.25, 5.25);
}

void LanguageRowView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasText())
        return event->ignore();
    // Without accepting here Qt would not deliver the drop to this row. Rows that are not chosen
    // accept too; LanguageDropTarget keeps them unmarked and refuses their drops.
    event->acceptProposedAction();
    if (onDragOver)
        onDragOver(true);
}

void LanguageRowView::dragLeaveEvent(QDragLeaveEvent *)
{
    if (onDragOver)
        onDragOver(false);
}

void LanguageRowView::dropEvent(QDropEvent *event)
{
    QStringList items;
    if (event->mimeData()->hasText())
        items << event->mimeData()->text();
    // onDrop runs even with an empty list, because a drop is not followed by a leave event and the
    // card has to clear the highlight here.
    if (onDrop && onDrop(items))
        event->acceptProposedAction();
    else
        event->ignore();
}

LanguageCard::LanguageCard(QWidget *parent)
    : RoundedCard(Look{12, Theme::card, Theme::cardBorder, 1, Theme::cardShadow}, parent), m_motion(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // An empty list still displays all languages, so the rows are made once here and later changes
    // just refill and move them.
    const std::vector<DictationLanguage> languages = LanguageList({}).displayLanguages();
    for (DictationLanguage language : languages) {
        auto *row = new LanguageRowView(language, this);
        row->toggle()->setObjectName(QStringLiteral("toggle-") + rawValue(language));
        connect(row->toggle(), &QAbstractButton::clicked, this, [this, language] {
            if (onToggle)
                onToggle(language);
        });
        // The keyboard's way to reorder: the focused row swaps with its neighbour in the order.
        row->toggle()->onMoveKey = [this, language](int step) {
            const std::vector<DictationLanguage> &order = m_list.chosen();
            const auto at = std::find(order.begin(), order.end(), language);
            if (at == order.end() || !m_list.isReorderable())
                return;
            // With the order Swedish, English, a step of -1 on English gives index 0 and asks for
            // English to take Swedish's place. The same step on Swedish gives -1 and is ignored.
            const auto index = (at - order.begin()) + step;
            if (index < 0 || index >= static_cast<std::ptrdiff_t>(order.size()))
                return;
            if (onMove)
                onMove(language, order[static_cast<std::size_t>(index)]);
        };
        row->onDragOver = [this, language](bool over) {
            m_drop.setDropTargeted(over, language, m_list);
            showHighlight();
        };
        row->onDrop = [this, language](const QStringList &items) {
            const auto move = m_drop.handleDrop(items, language, m_list);
            // Refreshed before the result is looked at, since a refused drop clears the mark as
            // well.
            showHighlight();
            if (!move)
                return false;
            // Set ahead of onMove so that the setList() it leads to, at once or later, finds the
            // mark and uses the drop's spring.
            m_dropMoved = true;
            if (onMove)
                onMove(move->dragged, move->target);
            return true;
        };
        m_rows[language] = row;
    }
    for (std::size_t i = 1; i < languages.size(); ++i)
        m_dividers.push_back(new CardDivider(this));
    m_motion->setStartValue(0.0);
    m_motion->setEndValue(1.0);
    connect(m_motion, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { place(v.toDouble()); });
    // Gives the rows their first positions from the empty list, so m_toY is filled before an owner
    // sets a real one.
    setList(m_list, false);
}

void LanguageCard::setList(const LanguageList &list, bool animate)
{
    m_list = list;
    // The rows stand in the list's order among the card's children too: assistive technologies
    // read them in that order, as the eye does, and Tab visits them so.
    std::size_t place = 0;
    QWidget *previous = nullptr;
    const std::vector<DictationLanguage> &order = list.chosen();
    for (const LanguageList::Row &row : list.rows()) {
        m_rows.at(row.language)->setRow(row);
        // Where the row stands, for readers; a move changes it, and they hear the new place.
        const auto at = std::find(order.begin(), order.end(), row.language);
        // Counts from 1: with English first of two, its row reads "1 of 2". A language that is not
        // chosen, or the sole chosen one, gets an empty text, as it has no place to change.
        m_rows.at(row.language)->toggle()->setAccessibleDescription(
            list.isReorderable() && at != order.end()
                ? QStringLiteral("%1 of %2 in your order; Alt+Up or Alt+Down moves it")
                      .arg(at - order.begin() + 1)
                      .arg(order.size())
                : QString());
        // raise() moves a widget to the end of its siblings. Raising row, divider, row in turn
        // therefore leaves them in exactly that order.
        m_rows.at(row.language)->raise();
        if (previous)
            QWidget::setTabOrder(previous, m_rows.at(row.language)->toggle());
        previous = m_rows.at(row.language)->toggle();
        if (place < m_dividers.size())
            m_dividers[place]->raise();
        ++place;
    }
    // Has to come after the raises, which have just put the rows above all their siblings.
    keepOverlayOnTop();
    showHighlight();
    layOutRows(animate);
    // Cleared after layOutRows() has read it, so the drop's spring serves one change.
    m_dropMoved = false;
}

std::vector<DictationLanguage> LanguageCard::shownOrder() const
{
    std::vector<std::pair<int, DictationLanguage>> byPlace;
    // Reads the target heights, not the rows' current geometry, so the answer is already the final
    // order in the middle of a slide. Sorting the pairs puts the smallest y, the top row, first.
    for (const auto &[language, y] : m_toY)
        byPlace.emplace_back(y, language);
    std::sort(byPlace.begin(), byPlace.end());
    std::vector<DictationLanguage> out;
    for (const auto &[y, language] : byPlace)
        out.push_back(language);
    return out;
}

QSize LanguageCard::sizeHint() const
{
    int height = 1;  // the shadow's margin
    int width = 0;
    for (const auto &[language, row] : m_rows) {
        height += row->sizeHint().height();
        width = std::max(width, row->sizeHint().width());
    }
    // One pixel for each divider. Two rows of 46 px make 1 + 92 + 1 = 94.
    return {width, height + int(m_dividers.size())};
}

void LanguageCard::resizeEvent(QResizeEvent *event)
{
    RoundedCard::resizeEvent(event);
    // A new width ends a slide under way: the rows take their final places at once.
    layOutRows(false);
}

void LanguageCard::layOutRows(bool animate)
{
    // Read before anything below changes the motion or the two maps, as the current heights are
    // worked out from them.
    const bool moving = m_motion->state() == QAbstractAnimation::Running;
    const double progress = moving ? m_motion->currentValue().toDouble() : 1.0;
    std::map<DictationLanguage, int> now;
    // Where the rows stand at this moment. Half way from 0 to 47 gives 24, so a new move can set
    // off from there without a jump. At rest the progress is 1 and this is the old target.
    for (const auto &[language, row] : m_rows)
        now[language] = m_fromY.count(language) ? int(std::lround(m_fromY[language] + (m_toY[language] - m_fromY[language]) * progress)) : 0;

    int y = 0;
    std::size_t index = 0;
    std::map<DictationLanguage, int> target;
    for (DictationLanguage language : m_list.displayLanguages()) {
        target[language] = y;
        y += m_rows.at(language)->sizeHint().height();
        // There is one divider fewer than rows, so the last row gets none. Dividers go straight to
        // their final heights; the rows alone slide.
        if (index < m_dividers.size()) {
            m_dividers[index]->setGeometry(0, y, width(), 1);
            y += 1;
        }
        ++index;
    }
    const bool changed = target != m_toY;
    // On the first layout there is nowhere to slide from, so start and target are the same.
    m_fromY = animate && changed && !m_toY.empty() ? now : target;
    m_toY = target;
    updateGeometry();
    if (animate && changed && m_fromY != m_toY) {
        m_motion->stop();
        // Must match the template argument chosen below, since the duration comes from this value
        // and the curve from that one. A drop takes 285 ms, other moves 259 ms.
        const double response = m_dropMoved ? 0.22 : 0.2;
        QEasingCurve curve;
        curve.setCustomType(m_dropMoved ? &spring<220> : &spring<200>);
        m_motion->setEasingCurve(curve);
        m_motion->setDuration(int(std::ceil(settleSeconds(response) * 1000)));
        m_motion->start();
    } else if (!moving || !animate) {
        m_motion->stop();
        place(1.0);
    }
}

void LanguageCard::place(double progress)
{
    for (const auto &[language, row] : m_rows) {
        const int from = m_fromY[language], to = m_toY[language];
        // Progress may pass 1 for a moment as the spring overshoots. The width and height are set
        // again too, so place(1.0) also applies a resize.
        row->setGeometry(0, int(std::lround(from + (to - from) * progress)), width(), row->sizeHint().height());
    }
}

void LanguageCard::showHighlight()
{
    // An empty optional equals no language, so without a hovered row all highlights go off.
    for (const auto &[language, row] : m_rows)
        row->setHighlighted(m_drop.highlighted() == language);
}

}  // namespace sorvin
