/*
 * Lays out, paints and operates a row of text tabs, and describes them to screen readers. Clicks,
 * arrow keys and a reader's press all end in choose, which selects the tab and then announces the
 * change. tabRect is the one source of tab positions for painting, hit testing and the accessible
 * rectangles, so these stay in step. The tabs are not widgets: the strip's accessible object
 * creates one interface per tab on demand and removes them when it goes.
 */
#include "settings/PaneTabBar.h"

#include "shell/FocusRing.h"
#include "shell/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace sorvin {
namespace {

constexpr int kSpacing = 26, kUnderlineGap = 8, kUnderline = 2, kRule = 1;

QFont tabFont(bool selected) { return Theme::font(13, selected ? Theme::semibold : Theme::medium); }

// Rounded up so the label fits whole pixels. The selected tab is measured in its heavier font, so
// the width depends on the selection.
int labelWidth(const QString &label, bool selected)
{
    return static_cast<int>(std::ceil(QFontMetricsF(tabFont(selected)).horizontalAdvance(label)));
}

// Measured in the semibold font for selected and unselected tabs alike, so the underline stays at
// one height whichever tab is chosen.
int labelHeight() { return static_cast<int>(std::ceil(QFontMetricsF(tabFont(true)).height())); }

// One tab of a strip as readers see it: a page tab, selected or not, that a press selects.
class TabAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TabAccessible(PaneTabStrip *strip, int index) : m_strip(strip), m_index(index) {}

    // A reader may still hold this object after the strip is gone; the guarded pointer then reads
    // null and the methods that need the strip return empty values.
    bool isValid() const override { return m_strip && m_index < m_strip->tabCount(); }
    // No QObject stands behind a single tab, which is why the strip registers these interfaces by
    // id instead of having Qt find them through an object.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return parent() ? parent()->window() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_strip.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? m_strip->label(m_index) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = m_strip->tabRect(m_index);
        // Readers work in screen coordinates, so the corner is mapped out of the strip while the
        // size stays as it is.
        return QRect(m_strip->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        s.selectable = true;
        s.focusable = true;
        s.selected = m_strip->currentIndex() == m_index;
        // Keyboard focus belongs to the strip as a whole; it is reported on the selected tab, the
        // one the arrow keys move from.
        s.focused = s.selected && m_strip->hasFocus();
        s.invisible = !m_strip->isVisible();
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    void doAction(const QString &action) override
    {
        if (action != pressAction() || !isValid())
            return;
        // On a later turn: the new tab's page replaces widgets this call may be reading.
        QPointer<PaneTabStrip> strip = m_strip;
        // The index is copied because this interface may be deleted before the timer fires; the
        // lambda must not touch its members.
        const int index = m_index;
        QTimer::singleShot(0, strip, [strip, index] {
            if (strip)
                strip->choose(index);
        });
    }

private:
    QPointer<PaneTabStrip> m_strip;
    int m_index;
};

// The strip: a page tab list whose children are its tabs.
class StripAccessible : public QAccessibleWidget {
public:
    explicit StripAccessible(PaneTabStrip *strip) : QAccessibleWidget(strip, QAccessible::PageTabList) {}
    ~StripAccessible() override
    {
        // Registration handed the tab interfaces to Qt's accessibility cache, so they are deleted
        // through it by id and not with delete.
        for (const QAccessible::Id id : m_tabs)
            QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override { return strip()->tabCount(); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // A tab asked for again gives the same interface, so readers can compare children by
        // pointer and indexOfChild can find them.
        if (const auto it = m_tabs.find(index); it != m_tabs.end())
            return QAccessible::accessibleInterface(*it);
        QAccessibleInterface *tab = new TabAccessible(strip(), index);
        m_tabs.insert(index, QAccessible::registerAccessibleInterface(tab));
        return tab;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (auto it = m_tabs.begin(); it != m_tabs.end(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // The point is in screen coordinates, like the rectangles it is tested against. A point in
        // the gap between two tabs finds no child.
        for (int i = 0; i < childCount(); ++i)
            if (child(i)->rect().contains(x, y))
                return child(i);
        return nullptr;
    }

private:
    PaneTabStrip *strip() const { return static_cast<PaneTabStrip *>(widget()); }
    mutable QHash<int, QAccessible::Id> m_tabs;
};

QAccessibleInterface *describeStrip(const QString &, QObject *object)
{
    // Qt offers the factory objects of other classes too. The cast picks out the strips, and null
    // leaves the rest to Qt's other factories.
    auto *strip = dynamic_cast<PaneTabStrip *>(object);
    return strip ? new StripAccessible(strip) : nullptr;
}

}  // namespace

PaneTabStrip::PaneTabStrip(std::vector<QString> labels, QWidget *parent) : QWidget(parent), m_labels(std::move(labels))
{
    // The static's initializer runs once per process, so the factory is installed with the first
    // strip and not again for later ones.
    static const bool described = [] {
        QAccessible::installFactory(describeStrip);
        return true;
    }();
    (void)described;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Tabs"));
}

void PaneTabStrip::choose(int index)
{
    if (index < 0 || index >= tabCount())
        return;
    // Compared before select, which may change what selectedIndex returns.
    const bool changed = index != selectedIndex();
    select(index);  // the selected tab too: its page may be showing something else
    if (!changed || !QAccessible::isActive())
        return;
    // Events name the strip as their object and the tab as a child index, since a tab has no
    // object of its own. The focus event follows only when the strip has the keyboard, as the
    // focused child has then moved too.
    QAccessibleEvent selection(this, QAccessible::Selection);
    selection.setChild(index);
    QAccessible::updateAccessibility(&selection);
    if (hasFocus()) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(index);
        QAccessible::updateAccessibility(&focus);
    }
}

// Sums the widths and gaps of the tabs before index, which must be a valid position. With labels
// 40 and 60 px wide, tab 1 starts at 40 + 26 = 66. The height takes in the gap and underline, so a
// click there counts as well.
QRect PaneTabStrip::tabRect(int index) const
{
    const int selected = selectedIndex();
    int x = 0;
    for (int i = 0; i < index; ++i)
        x += labelWidth(m_labels[static_cast<std::size_t>(i)], i == selected) + kSpacing;
    return QRect(x, 0, labelWidth(m_labels[static_cast<std::size_t>(index)], index == selected),
                 labelHeight() + kUnderlineGap + kUnderline);
}

QSize PaneTabStrip::sizeHint() const
{
    // Room for any tab being the semibold one.
    int width = 0;
    // Labels of 40 and 60 px in semibold ask for 40 + 26 + 60 = 126, enough whichever tab is
    // selected, so selecting does not change the hint.
    for (std::size_t i = 0; i < m_labels.size(); ++i)
        width += labelWidth(m_labels[i], true) + (i > 0 ? kSpacing : 0);
    return {width, labelHeight() + kUnderlineGap + kUnderline + kRule};
}

void PaneTabStrip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int selected = selectedIndex();
    for (int i = 0; i < tabCount(); ++i) {
        const QRect r = tabRect(i);
        const bool isSelected = i == selected;
        p.setFont(tabFont(isSelected));
        p.setPen(isSelected ? Theme::ink : Theme::inkMuted);
        p.drawText(QRect(r.x(), 0, r.width(), labelHeight()), Qt::AlignHCenter | Qt::AlignVCenter,
                   m_labels[static_cast<std::size_t>(i)]);
        if (isSelected)
            p.fillRect(QRect(r.x(), labelHeight() + kUnderlineGap, r.width(), kUnderline), Theme::accent);
    }
    p.fillRect(QRect(0, height() - kRule, width(), kRule), Theme::rule);
    // The ring reaches 6 px past the label at each side and ends 5 px below it, which leaves 3 px
    // before the underline. With no tab selected there is nothing to ring.
    if (selected >= 0)
        FocusRing::paintIfShown(p, *this, QRectF(tabRect(selected).adjusted(-6, -3, 6, -kUnderlineGap + 3)), 5);
}

void PaneTabStrip::keyPressEvent(QKeyEvent *event)
{
    const int step = event->key() == Qt::Key_Right ? 1 : event->key() == Qt::Key_Left ? -1 : 0;
    // The empty strip has to leave here, because the clamp below needs an upper bound of at least
    // 0. Other keys go to the base class so they can still reach the parent.
    if (step == 0 || tabCount() == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The ends do not wrap: Right on the last tab clamps to the same index and does nothing. With
    // no selection, -1, either arrow lands on tab 0.
    if (const int next = std::clamp(selectedIndex() + step, 0, tabCount() - 1); next != selectedIndex())
        choose(next);
}

// QWidget ignores a press by default, which would pass it to the parent along with the release
// that selects a tab.
void PaneTabStrip::mousePressEvent(QMouseEvent *event) { event->accept(); }

void PaneTabStrip::mouseReleaseEvent(QMouseEvent *event)
{
    for (int i = 0; i < tabCount(); ++i) {
        if (tabRect(i).contains(event->position().toPoint())) {
            choose(i);
            return;
        }
    }
}

}  // namespace sorvin
