/*
 * Lays out, paints and handles the mouse for the floating dictation pill. contentFor turns the
 * model's state into groups of items and layoutFor gives them positions; painting, clicks and
 * tooltips each recompute that layout, so they agree on where things are. Model changes arrive
 * queued at modelChanged, which stamps the start times of animations, tells screen readers and
 * starts or stops the frame timer. Painting derives each animated value from those stamps and the
 * current time, so a late or skipped frame does not slow an animation down.
 */
#include "shell/FlowPillView.h"

#include "shell/AccessibleControl.h"
#include "shell/PillAccessible.h"
#include "shell/PillIndicators.h"

#include <QAccessible>

#include <QEvent>
#include <QFont>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>

#include <cmath>
#include <numbers>

namespace sorvin {
namespace {

using K = PillState::Kind;
using IK = PillItem::Kind;

constexpr double kRowSpacing = 12;
// With kPadV above and below, a fixed row makes a capsule 26 + 2 * 12 = 50 high, centred in
// kFixedHeight with 2 to spare on each side.
constexpr double kFixedRowHeight = 26;
constexpr double kPadH = 18;
constexpr double kPadV = 12;
constexpr double kMinExpandedWidth = 120;
constexpr double kFixedWidth = 300;
constexpr double kFixedHeight = 54;

// The pill uses the desktop's foreground colours over its own light glass.
const QColor kPrimary(0, 0, 0, 217);
const QColor kSecondary(0, 0, 0, 128);
// The glass where nothing blends it with what is below.
const QColor kOpaqueGlass(248, 248, 248);

// Scales the alpha kPrimary already has instead of replacing it: 0.12 gives 0.85 * 0.12, about
// 0.10.
QColor primaryAt(double opacity)
{
    QColor c = kPrimary;
    c.setAlphaF(kPrimary.alphaF() * opacity);
    return c;
}

QFont pillFont(double size, bool bold, bool monoDigits = false)
{
    QFont f(monoDigits ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
    // Sized in pixels, not points, so the text keeps its proportion to the pixel constants of the
    // layout. Fractional sizes round to the nearest pixel.
    f.setPixelSize(static_cast<int>(std::lround(size)));
    f.setWeight(bold ? QFont::Bold : QFont::Medium);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

double textWidth(const QString &text, double size, bool bold, bool mono = false)
{
    return QFontMetricsF(pillFont(size, bold, mono)).horizontalAdvance(text);
}

// Measures with the same font and letter spacing that paintAt uses for the badge, plus 14 of
// padding. Change both together or the code no longer fits its outline.
double badgeWidth(const QString &code)
{
    QFont f = pillFont(10, true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return QFontMetricsF(f).horizontalAdvance(code) + 14;
}

// A group of row items; groups stand 12 apart, items inside a group `spacing` apart.
struct Group {
    std::vector<PillItem> items;
    double spacing = 0;
};

// Items start at the origin, where only their size counts; layoutFor moves them into place. With
// no action and no tooltip an item is just drawn.
PillItem item(IK kind, QSizeF size, QString text = {}, double fontSize = 13, bool bold = false, bool secondary = false)
{
    PillItem i{kind, QRectF(QPointF(0, 0), size), std::move(text), fontSize, bold, secondary, nullptr, {}};
    return i;
}

PillItem symbol(const char *name, double size = 13, bool bold = false, bool secondary = false)
{
    // The box is 3 larger than the drawing, and drawSymbol takes 1.5 off each side again: size 13
    // gets a box of 16 and is drawn 13 across.
    return item(IK::symbol, QSizeF(size + 3, size + 3), QString::fromLatin1(name), size, bold, secondary);
}

PillItem text(const QString &t, double size = 13, bool bold = false, bool secondary = false)
{
    // Measured with the font it is painted in; a different font there would cut the text short or
    // leave a gap.
    const double h = QFontMetricsF(pillFont(size, bold)).height();
    return item(IK::text, QSizeF(textWidth(t, size, bold), h), t, size, bold, secondary);
}

PillItem button(const QString &label, std::function<void()> PillModel::*action, const QString &tooltip)
{
    const double h = QFontMetricsF(pillFont(12, true)).height() + 8;
    PillItem b = item(IK::textButton, QSizeF(textWidth(label, 12, true) + 20, h), label, 12, true);
    // Keeps which PillModel callback to run, not a copy of it, so the one set at the time of the
    // click is called.
    b.action = action;
    b.tooltip = tooltip;
    return b;
}

// The one description of what each state shows. layoutFor places these items and spokenText reads
// the words out of them, so a new state handled here gets both.
std::vector<Group> contentFor(const PillModel &m)
{
    const PillState &s = m.state.get();
    auto single = [](PillItem i) { return Group{{std::move(i)}, 0}; };
    switch (s.kind) {
    case K::idle:
        return {};
    case K::recording: {
        // The spinner alone makes a circle: 14 + 2 * 18 = 50 wide and 26 + 2 * 12 = 50 high.
        // paintAt starts the growth of the capsule from that same 50.
        if (!m.expanded.get())
            return {single(item(IK::spinner, QSizeF(14, 26)))};
        // Bars are 3 wide and start 6 apart; the 3 taken off is the gap after the last one. The
        // height of 26 is that of a bar at level 1, 20 + 6.
        std::vector<Group> g{single(item(IK::dot, QSizeF(9, 9))),
                             single(item(IK::levelBars, QSizeF(PillModel::kLevelCount * 6 - 3, 26)))};
        if (m.handsFree.get()) {
            // Added only when a start time exists, which paintAt relies on when it reads it. The
            // width is that of "00:00" in a fixed-width font, so the pill does not change size
            // with each second.
            if (m.startedAt.get())
                g.push_back(single(item(IK::elapsed, QSizeF(textWidth(QStringLiteral("00:00"), 12, false, true), 16), {}, 12)));
            PillItem stop = item(IK::stopButton, QSizeF(30, 30));
            stop.action = &PillModel::onStop;
            stop.tooltip = QStringLiteral("Stop recording");
            g.push_back(single(stop));
        } else {
            g.push_back(single(item(IK::badge, QSizeF(badgeWidth(m.languageCode.get()), 18), m.languageCode.get(), 10, true, true)));
        }
        return g;
    }
    case K::transcribing:
    case K::cleaning: {
        const QString label = s.kind == K::transcribing ? QStringLiteral("Transcribing…") : QStringLiteral("Cleaning…");
        // Measured as ordinary text, then given the kind that paints the moving band. Being no
        // longer IK::text, it is not shortened in the fixed area.
        PillItem shimmer = text(label);
        shimmer.kind = IK::shimmer;
        return {single(symbol(s.kind == K::transcribing ? "waveform" : "sparkles")), single(shimmer)};
    }
    case K::learned:
        return {single(symbol("sparkles")), single(text(QStringLiteral("Learned “%1”").arg(s.text))),
                single(button(QStringLiteral("Undo"), &PillModel::onUndoLearn, QStringLiteral("Forget this correction")))};
    case K::suggestion:
        // The heard word, the arrow and the new word form one group 5 apart, so they read as a
        // unit between neighbours that stand 12 apart.
        return {single(symbol("lightbulb")),
                Group{{text(s.heard, 13, false, true), symbol("arrow.right", 10, true, true), text(s.text)}, 5},
                single(button(QStringLiteral("Accept"), &PillModel::onAcceptSuggestion, QStringLiteral("Learn this correction"))),
                single(button(QStringLiteral("Dismiss"), &PillModel::onDismissSuggestion, QStringLiteral("Never suggest this again")))};
    case K::suggestionAccepted:
        return {single(symbol("sparkles")),
                single(text(s.rewritten ? QStringLiteral("Learned “%1” — fixed here too").arg(s.text)
                                        : QStringLiteral("Learned “%1” — applies from next time").arg(s.text)))};
    case K::failed:
    case K::refused:  // fitted: the whole notice on one line
        return {single(symbol("exclamationmark.triangle.fill", 13, true, true)), single(text(s.message))};
    case K::secureInputBlocked:
        return {single(symbol("lock.fill", 13, true, true)), single(text(QStringLiteral("Secure field — dictation off")))};
    case K::copyFallback:
        return {single(symbol("doc.on.doc")),
                single(text(s.message.isEmpty() ? QStringLiteral("Couldn't paste here — copied: press Ctrl+V") : s.message))};
    case K::copied:
        return {single(item(IK::copiedBadge, QSizeF(17, 17))), single(text(QStringLiteral("Copied")))};
    case K::untranslated:
        return {single(symbol("globe", 13, false, true)), single(text(QStringLiteral("Pasted as spoken — not translated")))};
    case K::waitingForPermission:
        return {single(symbol("lock.fill", 13, true, true)), single(text(QStringLiteral("Waiting for the desktop's permission to type…")))};
    }
    return {};
}

}  // namespace

// Works from the model alone, in two passes: the first adds up the row's width and finds its
// tallest item, the second places the items from left to right. In between, a row too wide for the
// fixed area is shortened. An idle model gives no items, only the padding.
PillLayout FlowPillView::layoutFor(const PillModel &model)
{
    const PillState &state = model.state.get();
    const bool fixed = state.isFixedSize();
    std::vector<Group> groups = contentFor(model);

    double rowWidth = 0;
    double rowHeight = 0;
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        if (gi > 0)
            rowWidth += kRowSpacing;
        const Group &g = groups[gi];
        for (size_t i = 0; i < g.items.size(); ++i) {
            if (i > 0)
                rowWidth += g.spacing;
            rowWidth += g.items[i].rect.width();
            rowHeight = std::max(rowHeight, g.items[i].rect.height());
        }
    }
    if (fixed)
        rowHeight = kFixedRowHeight;

    // In the fixed area a long line is cut: shrink the widest text to what is left.
    if (fixed && rowWidth > kFixedWidth - 2 * kPadH) {
        // The room is 300 - 2 * 18 = 264. A symbol of 16, a gap of 12 and a text of 272 make 300,
        // so 36 is cut and the text becomes 236. Among equally wide texts the first is cut, and
        // only that one.
        const double excess = rowWidth - (kFixedWidth - 2 * kPadH);
        PillItem *widest = nullptr;
        for (auto &g : groups)
            for (auto &i : g.items)
                if (i.kind == IK::text && (!widest || i.rect.width() > widest->rect.width()))
                    widest = &i;
        if (widest) {
            // Never more than the text's own width, so its rectangle cannot turn negative. The
            // item keeps its whole string; paintAt shortens what is drawn to the new width.
            const double cut = std::min(excess, widest->rect.width());
            widest->rect.setWidth(widest->rect.width() - cut);
            rowWidth -= cut;
        }
    }

    double capsuleWidth = rowWidth + 2 * kPadH;
    if (model.expanded.get())
        capsuleWidth = std::max(capsuleWidth, kMinExpandedWidth);
    const double capsuleHeight = rowHeight + 2 * kPadV;

    PillLayout layout;
    // In the fixed area the view keeps its size and the capsule is centred inside it; otherwise
    // the view is exactly as large as the capsule.
    layout.viewSize = fixed ? QSizeF(kFixedWidth, kFixedHeight) : QSizeF(capsuleWidth, capsuleHeight);
    layout.capsule = QRectF((layout.viewSize.width() - capsuleWidth) / 2, (layout.viewSize.height() - capsuleHeight) / 2,
                            capsuleWidth, capsuleHeight);

    // Centres the row in a capsule held at the minimum width. An expanded row of 60 needs 96, gets
    // 120, and starts 30 from the left edge.
    double x = layout.capsule.left() + (capsuleWidth - rowWidth) / 2;
    const double midY = layout.capsule.center().y();
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        if (gi > 0)
            x += kRowSpacing;
        Group &g = groups[gi];
        for (size_t i = 0; i < g.items.size(); ++i) {
            if (i > 0)
                x += g.spacing;
            PillItem it = std::move(g.items[i]);
            // Items of different heights share one middle line.
            it.rect.moveTo(x, midY - it.rect.height() / 2);
            x += it.rect.width();
            layout.items.push_back(std::move(it));
        }
    }
    return layout;
}

// The name readers get for the pill. Recording has a phrase of its own because its row holds no
// text items. Other states join their words, leaving buttons out: heard "foo" and text "bar" give
// "foo → bar". A text shortened on screen is still spoken in full.
QString FlowPillView::spokenText(const PillModel &model)
{
    const PillState &s = model.state.get();
    if (s.is(K::idle))
        return {};
    if (s.is(K::recording))
        return model.handsFree.get() ? QStringLiteral("Recording hands-free") : QStringLiteral("Recording");
    QStringList words;
    for (const Group &group : contentFor(model)) {
        for (const PillItem &item : group.items) {
            if (item.kind == IK::text || item.kind == IK::shimmer)
                words << item.text;
            else if (item.kind == IK::symbol && item.text == QStringLiteral("arrow.right"))
                words << QStringLiteral("→");
        }
    }
    return words.join(u' ');
}

void FlowPillView::announce()
{
    const QString spoken = spokenText();
    // modelChanged also runs when only the levels change, so without this check the same words
    // would be sent again and again.
    if (spoken == m_spoken)
        return;
    // Stored even when empty, so that "Copied", then idle, then "Copied" is told twice.
    m_spoken = spoken;
    if (spoken.isEmpty())
        return;
    QAccessibleEvent renamed(this, QAccessible::NameChanged);
    tellReaders(renamed);
    // A notice (paused, no microphone, couldn't paste, a failure) is told as it comes: readers
    // speak a notification when it shows (the AT-SPI bridge passes no alert events on). The
    // working states only rename the pill.
    const K kind = m_model.state.get().kind;
    if (kind != K::recording && kind != K::transcribing && kind != K::cleaning) {
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        tellReaders(shown);
    }
}

FlowPillView::FlowPillView(PillModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_frameTimer(new QTimer(this)), m_lastKind(model.state.get().kind),
      m_lastExpanded(model.expanded.get())
{
    // The last kind and expansion were taken from the model above, so the modelChanged() call at
    // the end of the constructor finds no change and starts no transition.
    installPillAccessible();
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(false);
    m_frameTimer->setInterval(16);
    connect(m_frameTimer, &QTimer::timeout, this, [this] {
        QWidget::update();
        const PillState::Kind k = m_model.state.get().kind;
        const bool continuous = k == K::recording || k == K::transcribing || k == K::cleaning || k == K::copied;
        const double sinceChange = std::chrono::duration<double>(Clock::current().wallNow() - m_stateChangedAt).count();
        // The fade in paintAt lasts 0.15 s. Waiting until 0.2 s leaves time for a last frame at
        // full opacity before the timer stops.
        if (!continuous && (!m_easeState || sinceChange > 0.2))
            m_frameTimer->stop();  // the easing is over; nothing else moves
    });
    m_subscriptions += m_model.objectWillChange.connect([this] {
        // Published values announce before they store: look at the model once it has settled.
        QMetaObject::invokeMethod(this, [this] { modelChanged(); }, Qt::QueuedConnection);
    });
    modelChanged();
}

FlowPillView::~FlowPillView() = default;

// Compares the model with what was last seen and records when each animation began. The
// comparisons need the old m_lastKind and m_lastExpanded, so those are overwritten only after
// them.
void FlowPillView::modelChanged()
{
    const auto now = Clock::current().wallNow();
    const PillState &s = m_model.state.get();
    if (s.kind != m_lastKind || m_model.expanded.get() != m_lastExpanded) {
        // The pulse starts when the dot appears: on entering recording already expanded, or when a
        // collapsed recording expands.
        if (s.kind == K::recording && m_model.expanded.get() && (m_lastKind != K::recording || !m_lastExpanded))
            m_dotInserted = now;
        if (s.kind == K::copied && m_lastKind != K::copied)
            m_badgeInserted = now;
        // Only a collapsed recording that expands springs open. Any other change of kind or
        // expansion clears the flag, so the capsule is drawn at its full width at once.
        m_growing = s.kind == K::recording && m_model.expanded.get() && !m_lastExpanded && m_lastKind == K::recording;
        if (m_growing)
            m_expandedAt = now;
        // A change of state eases in only while the pill is expanded (a collapse is immediate).
        m_easeState = s.kind != m_lastKind && m_model.expanded.get();
        if (m_easeState)
            m_stateChangedAt = now;
    }
    // The outgoing levels are kept so that paintAt can glide the bars from them to the new ones.
    if (m_model.levels.get() != m_shownLevels) {
        m_previousLevels = m_shownLevels;
        m_shownLevels = m_model.levels.get();
        m_levelsChangedAt = now;
    }
    m_lastKind = s.kind;
    m_lastExpanded = m_model.expanded.get();
    announce();
    const bool animated = s.kind == K::recording || s.kind == K::transcribing || s.kind == K::cleaning ||
                          s.kind == K::copied || m_easeState;
    // A hidden pill starts no timer; the Show event calls this method again to start it when
    // needed.
    if (animated && isVisible())
        m_frameTimer->start();
    else
        m_frameTimer->stop();
    QWidget::update();
}

double FlowPillView::capsuleGrowth(Date now) const
{
    if (!m_growing)
        return 1.0;
    const double t = std::chrono::duration<double>(now - m_expandedAt).count();
    // The wall clock can be set back, and a negative time would make the exponential grow instead
    // of fade.
    if (t <= 0)
        return 0.0;
    // Spring: response 0.35 s, damping 0.8.
    const double omega = 2 * std::numbers::pi / 0.35;
    const double zeta = 0.8;
    const double wd = omega * std::sqrt(1 - zeta * zeta);
    return 1 - std::exp(-zeta * omega * t) * (std::cos(wd * t) + zeta * omega / wd * std::sin(wd * t));
}

namespace {

// Draws the symbol from lines and shapes by its name. The names must match those contentFor uses:
// an unknown one draws nothing but still takes its space in the row.
void drawSymbol(QPainter &p, const PillItem &it)
{
    const QRectF r = it.rect.adjusted(1.5, 1.5, -1.5, -1.5);
    const QColor c = it.secondary ? kSecondary : kPrimary;
    QPen pen(c, it.bold ? 1.8 : 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QString &n = it.text;
    const QPointF c0 = r.center();
    if (n == u"waveform") {
        // Share of the full height for each of the five strokes. With a box 13 high, 0.7 makes a
        // stroke of 9.1, half above and half below the middle.
        const double hs[] = {0.35, 0.7, 1.0, 0.6, 0.3};
        for (int i = 0; i < 5; ++i) {
            const double x = r.left() + r.width() * (i + 0.5) / 5;
            const double h = r.height() * hs[i] / 2;
            p.drawLine(QPointF(x, c0.y() - h), QPointF(x, c0.y() + h));
        }
    } else if (n == u"sparkles") {
        // A four-pointed star: each side curves towards the centre, which is its control point, so
        // the sides bend inwards between the tips.
        auto star = [&p](QPointF c, double s) {
            QPainterPath path;
            path.moveTo(c.x(), c.y() - s);
            path.quadTo(c, QPointF(c.x() + s, c.y()));
            path.quadTo(c, QPointF(c.x(), c.y() + s));
            path.quadTo(c, QPointF(c.x() - s, c.y()));
            path.quadTo(c, QPointF(c.x(), c.y() - s));
            p.fillPath(path, p.pen().color());
        };
        star(QPointF(r.left() + r.width() * 0.42, r.top() + r.height() * 0.58), r.width() * 0.42);
        star(QPointF(r.right() - r.width() * 0.15, r.top() + r.height() * 0.18), r.width() * 0.2);
    } else if (n == u"lightbulb") {
        p.drawEllipse(QRectF(r.left() + r.width() * 0.2, r.top(), r.width() * 0.6, r.height() * 0.62));
        p.drawLine(QPointF(c0.x() - r.width() * 0.15, r.bottom() - r.height() * 0.2), QPointF(c0.x() + r.width() * 0.15, r.bottom() - r.height() * 0.2));
        p.drawLine(QPointF(c0.x() - r.width() * 0.1, r.bottom()), QPointF(c0.x() + r.width() * 0.1, r.bottom()));
    } else if (n == u"arrow.right") {
        p.drawLine(QPointF(r.left(), c0.y()), QPointF(r.right(), c0.y()));
        p.drawLine(QPointF(r.right() - r.width() * 0.4, c0.y() - r.height() * 0.35), QPointF(r.right(), c0.y()));
        p.drawLine(QPointF(r.right() - r.width() * 0.4, c0.y() + r.height() * 0.35), QPointF(r.right(), c0.y()));
    } else if (n == u"exclamationmark.triangle.fill") {
        QPainterPath tri;
        tri.moveTo(c0.x(), r.top());
        tri.lineTo(r.right(), r.bottom());
        tri.lineTo(r.left(), r.bottom());
        tri.closeSubpath();
        p.fillPath(tri, c);
        // The triangle is already filled, so the exclamation mark is drawn in white on top of it.
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(c0.x(), r.top() + r.height() * 0.35), QPointF(c0.x(), r.top() + r.height() * 0.68));
        p.drawPoint(QPointF(c0.x(), r.bottom() - r.height() * 0.15));
    } else if (n == u"lock.fill") {
        // Qt counts arc angles in sixteenths of a degree, so this is the upper half circle, the
        // shackle of the lock. The body filled next covers its lower ends.
        p.drawArc(QRectF(r.left() + r.width() * 0.25, r.top(), r.width() * 0.5, r.height() * 0.6), 0, 180 * 16);
        p.fillRect(QRectF(r.left() + r.width() * 0.12, r.top() + r.height() * 0.42, r.width() * 0.76, r.height() * 0.58), c);
    } else if (n == u"doc.on.doc") {
        p.drawRoundedRect(QRectF(r.left(), r.top() + r.height() * 0.22, r.width() * 0.65, r.height() * 0.78), 2, 2);
        p.drawRoundedRect(QRectF(r.left() + r.width() * 0.3, r.top(), r.width() * 0.65, r.height() * 0.78), 2, 2);
    } else if (n == u"globe") {
        p.drawEllipse(r);
        p.drawEllipse(QRectF(c0.x() - r.width() * 0.22, r.top(), r.width() * 0.44, r.height()));
        p.drawLine(QPointF(r.left(), c0.y()), QPointF(r.right(), c0.y()));
    }
}

}  // namespace

// Paints the pill as it looks at `now`, which makes a frame depend only on the time given and the
// stored state. The capsule comes first, then the items in row order.
void FlowPillView::paintAt(QPainter &p, Date now)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    PillLayout layout = layoutFor(m_model);

    // The starting circle springs open into the full recording capsule.
    const double growth = m_opaque ? 1.0 : capsuleGrowth(now);
    QRectF capsule = layout.capsule;
    if (growth < 1.0) {
        // A full width of 250 at growth 0.61 gives 50 + 200 * 0.61 = 172, widening from the
        // centre. The spring's overshoot past 1 is drawn as the plain full width.
        const double w = 50 + (capsule.width() - 50) * growth;
        capsule = QRectF(capsule.center().x() - w / 2, capsule.top(), w, capsule.height());
    }

    // Glass: a light translucent capsule with a hairline edge.
    const double radius = capsule.height() / 2;
    // Fills the corners outside the capsule too, since there is nothing to blend them with.
    if (m_opaque)
        p.fillRect(rect(), kOpaqueGlass);
    p.setPen(QPen(QColor(0, 0, 0, 26), 1));
    p.setBrush(m_opaque ? kOpaqueGlass : QColor(248, 248, 248, 235));
    // Moved in by half a pixel so the one-pixel edge lies on whole pixels and inside the capsule.
    p.drawRoundedRect(capsule.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // Items already stand at their final places while the capsule opens, so they fade in with it
    // rather than show at full strength outside it.
    double contentOpacity = growth;
    if (m_easeState) {
        // Progress through the 0.15 s fade. At 0.075 s it is 0.5 and so is the opacity; at a
        // quarter of the way the opacity is only about 0.15.
        const double t = std::chrono::duration<double>(now - m_stateChangedAt).count() / 0.15;
        if (t < 1.0)
            contentOpacity *= t <= 0 ? 0.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * t);  // ease in-out
    }
    if (contentOpacity < 1.0)
        p.setOpacity(contentOpacity);

    for (const PillItem &it : layout.items) {
        switch (it.kind) {
        case IK::symbol:
            drawSymbol(p, it);
            break;
        case IK::text: {
            p.setFont(pillFont(it.fontSize, it.bold));
            p.setPen(it.secondary ? kSecondary : kPrimary);
            // The extra half pixel keeps rounding from shortening a text whose rectangle was
            // measured to fit it exactly.
            const QString shown = QFontMetricsF(p.font()).elidedText(it.text, Qt::ElideRight, it.rect.width() + 0.5);
            p.drawText(it.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
            break;
        }
        case IK::shimmer: {
            p.setFont(pillFont(it.fontSize, false));
            p.setPen(kSecondary);
            p.drawText(it.rect, Qt::AlignLeft | Qt::AlignVCenter, it.text);
            // The text is drawn twice: in grey, then with a gradient pen that is clear except for
            // a band around `centre`. As the offset moves with time, the dark band sweeps across
            // the letters.
            const double offset = pill::shimmerOffset(now);
            const double centre = it.rect.center().x() + offset;
            QLinearGradient band(centre - pill::kShimmerBandWidth / 2, 0, centre + pill::kShimmerBandWidth / 2, 0);
            band.setColorAt(0, QColor(0, 0, 0, 0));
            band.setColorAt(0.5, kPrimary);
            band.setColorAt(1, QColor(0, 0, 0, 0));
            p.setPen(QPen(QBrush(band), 1));
            p.drawText(it.rect, Qt::AlignLeft | Qt::AlignVCenter, it.text);
            break;
        }
        case IK::levelBars: {
            const auto &levels = m_model.levels.get();
            // Goes from 0 to 1 within 0.05 s of the last change and is held there. A bar going
            // from 0.2 to 0.8 is at 0.5 after 0.025 s, so it is drawn 0.5 * 20 + 6 = 16 high.
            const double glide = std::clamp(std::chrono::duration<double>(now - m_levelsChangedAt).count() / 0.05, 0.0, 1.0);
            for (size_t i = 0; i < levels.size(); ++i) {
                const double from = i < m_previousLevels.size() ? m_previousLevels[i] : levels[i];
                // modelChanged runs queued, so a paint may come before it has seen the newest
                // levels. The stored start point does not belong to those, and they are drawn
                // without a glide.
                const double level = levels == m_shownLevels ? from + (levels[i] - from) * glide : levels[i];
                const double h = level * 20 + 6;
                const QRectF bar(it.rect.left() + static_cast<double>(i) * 6, it.rect.center().y() - h / 2, 3, h);
                QLinearGradient g(bar.topLeft(), bar.bottomLeft());
                g.setColorAt(0, kPrimary);
                g.setColorAt(1, primaryAt(0.55));
                p.setPen(Qt::NoPen);
                p.setBrush(g);
                p.drawRoundedRect(bar, 1.5, 1.5);
            }
            break;
        }
        case IK::badge: {
            p.setPen(QPen(primaryAt(0.22), 1));
            p.setBrush(Qt::NoBrush);
            const QRectF r = it.rect.adjusted(0.5, 0.5, -0.5, -0.5);
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
            QFont f = pillFont(10, true);
            f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
            p.setFont(f);
            p.setPen(kSecondary);
            p.drawText(it.rect, Qt::AlignCenter, it.text);
            break;
        }
        case IK::elapsed:
            p.setFont(pillFont(12, false, true));
            p.setPen(kSecondary);
            p.drawText(it.rect, Qt::AlignLeft | Qt::AlignVCenter, pill::elapsedText(*m_model.startedAt.get(), now));
            break;
        case IK::stopButton: {
            const QRectF r = it.rect;
            p.setPen(Qt::NoPen);
            p.setBrush(primaryAt(0.12));
            p.drawEllipse(r);
            p.setPen(QPen(primaryAt(0.10), 1));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
            p.setPen(Qt::NoPen);
            p.setBrush(kPrimary);
            p.drawRoundedRect(QRectF(r.center().x() - 5, r.center().y() - 5, 10, 10), 2.5, 2.5);
            break;
        }
        case IK::textButton: {
            const QRectF r = it.rect;
            p.setPen(QPen(primaryAt(0.10), 1));
            p.setBrush(primaryAt(0.12));
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2, r.height() / 2);
            p.setFont(pillFont(12, true));
            p.setPen(kPrimary);
            p.drawText(r, Qt::AlignCenter, it.text);
            break;
        }
        case IK::spinner: {
            // The ring is wider than its 14-wide item, whose size only serves to make the capsule
            // a circle of 50. Centred there, it leaves 14 on each side.
            const QRectF r(it.rect.center().x() - 11, it.rect.center().y() - 11, 22, 22);
            p.save();
            p.translate(r.center());
            p.rotate(pill::spinnerAngle(now));
            // The arc's radius of 10.25 plus half this pen width reaches 11, the edge of the
            // 22-wide ring.
            QPen pen(primaryAt(0.35), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // Qt angles run counter-clockwise from 3 o'clock; the arc runs clockwise from there.
            p.drawArc(QRectF(-10.25, -10.25, 20.5, 20.5), 0, static_cast<int>(-pill::kSpinnerArc * 360 * 16));
            p.restore();
            break;
        }
        case IK::dot: {
            const double t = std::chrono::duration<double>(now - m_dotInserted).count();
            p.save();
            // Multiplied into the current opacity so the pulse does not undo a fade of the whole
            // content. restore() then gives the next item the earlier opacity back.
            p.setOpacity(p.opacity() * pill::pulsingDotOpacity(t));
            // The glow reaches 10.5 from the centre, beyond the 9-wide item, and spills into the
            // padding and gap beside it.
            QRadialGradient glow(it.rect.center(), 10.5);
            glow.setColorAt(0, primaryAt(0.5));
            glow.setColorAt(1, QColor(0, 0, 0, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawEllipse(it.rect.center(), 10.5, 10.5);
            p.setBrush(kPrimary);
            p.drawEllipse(it.rect);
            p.restore();
            break;
        }
        case IK::copiedBadge: {
            const double t = std::chrono::duration<double>(now - m_badgeInserted).count();
            const auto frame = pill::copiedBadgeFrame(t);
            p.save();
            p.setOpacity(p.opacity() * frame.opacity);
            // The origin moves to the badge's centre before scaling, so the disc and its tick grow
            // in place.
            p.translate(it.rect.center());
            p.scale(frame.scale, frame.scale);
            p.setPen(Qt::NoPen);
            p.setBrush(kPrimary);
            p.drawEllipse(QPointF(0, 0), 7.5, 7.5);
            p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({QPointF(-3.5, 0.2), QPointF(-1, 2.8), QPointF(3.8, -2.6)}));
            p.restore();
            break;
        }
        }
    }
    p.setOpacity(1);
}

void FlowPillView::setOpaque(bool opaque)
{
    if (opaque == m_opaque)
        return;
    m_opaque = opaque;
    update();
}

void FlowPillView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintAt(p, Clock::current().wallNow());
}

// Finds which callback a click at `point` would run, or null for none. It uses the finished
// layout, so buttons react at their final places even while the pill is still opening.
std::function<void()> PillModel::*FlowPillView::actionAt(QPointF point) const
{
    const PillLayout layout = layoutFor(m_model);
    for (const PillItem &it : layout.items) {
        if (it.action && it.rect.contains(point))
            return it.action;
    }
    // In this state the whole capsule works as a button. The rounded path leaves out the corners
    // of the rectangle around it.
    if (m_model.state.get().is(K::copyFallback)) {
        QPainterPath capsule;
        capsule.addRoundedRect(layout.capsule, layout.capsule.height() / 2, layout.capsule.height() / 2);
        if (capsule.contains(point))
            return &PillModel::onCopy;
    }
    return nullptr;
}

void FlowPillView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (auto action = actionAt(event->position())) {
        // A callback nobody has set is empty, and the click then does nothing.
        if (auto &call = m_model.*action)
            call();
    }
}

bool FlowPillView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // Items are not widgets and get no tooltips from Qt, so the one under the pointer is
        // looked up in the layout. Away from them a tooltip still showing is hidden.
        for (const PillItem &it : layoutFor(m_model).items) {
            if (!it.tooltip.isEmpty() && it.rect.contains(help->pos())) {
                QToolTip::showText(help->globalPos(), it.tooltip, this);
                return true;
            }
        }
        QToolTip::hideText();
        return true;
    }
    // Changes that arrived while hidden did not start the timer; looking at the model again here
    // does so if the state is animated.
    if (event->type() == QEvent::Show)
        modelChanged();
    return QWidget::event(event);
}

}  // namespace sorvin
