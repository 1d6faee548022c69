#include "shell/PillAccessible.h"

#include "shell/FlowPillView.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QTimer>

#include <utility>
#include <vector>

namespace sorvin {
namespace {

using Action = std::function<void()> PillModel::*;

// The pill's buttons as they stand in its layout now.
std::vector<const PillItem *> buttonsOf(const PillLayout &layout)
{
    std::vector<const PillItem *> out;
    for (const PillItem &item : layout.items)
        if (item.action)
            out.push_back(&item);
    return out;
}

class PillButtonAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PillButtonAccessible(FlowPillView *view, Action action) : m_view(view), m_action(action) {}

    bool isValid() const override { return m_view; }
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::Button; }
    void setText(QAccessible::Text, const QString &) override {}

    QString text(QAccessible::Text t) const override
    {
        const std::optional<PillItem> item = current();
        if (!item)
            return {};
        if (t == QAccessible::Name)
            return item->kind == PillItem::Kind::stopButton ? item->tooltip : item->text;
        if (t == QAccessible::Description && item->kind != PillItem::Kind::stopButton)
            return item->tooltip;
        return {};
    }
    QRect rect() const override
    {
        const std::optional<PillItem> item = current();
        if (!item || !m_view)
            return {};
        const QRect local = item->rect.toAlignedRect();
        return QRect(m_view->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = !current() || !m_view->isVisible();
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return current() ? QStringList{pressAction()} : QStringList{}; }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    void doAction(const QString &name) override
    {
        if (name != pressAction() || !current())
            return;
        // On a later turn: the press changes the pill, and with it this button's place.
        QTimer::singleShot(0, m_view.data(), [view = m_view, action = m_action] {
            if (view && view->model().*action)
                (view->model().*action)();
        });
    }

private:
    std::optional<PillItem> current() const
    {
        if (!m_view)
            return std::nullopt;
        for (const PillItem &item : FlowPillView::layoutFor(m_view->model()).items)
            if (item.action == m_action)
                return item;
        return std::nullopt;
    }

    QPointer<FlowPillView> m_view;
    Action m_action;
};

class PillAccessible final : public QAccessibleWidget {
public:
    explicit PillAccessible(FlowPillView *view) : QAccessibleWidget(view, QAccessible::Notification), m_view(view) {}
    ~PillAccessible() override
    {
        for (const auto &[action, id] : m_buttons)
            QAccessible::deleteAccessibleInterface(id);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return m_view->spokenText();
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return int(buttonsOf(FlowPillView::layoutFor(m_view->model())).size()); }
    QAccessibleInterface *child(int index) const override
    {
        const PillLayout layout = FlowPillView::layoutFor(m_view->model());
        const std::vector<const PillItem *> buttons = buttonsOf(layout);
        if (index < 0 || index >= int(buttons.size()))
            return nullptr;
        return button(buttons[index]->action);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child)
                return i;
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface *c = child(i); c->rect().contains(x, y))
                return c;
        return nullptr;
    }

private:
    QAccessibleInterface *button(Action action) const
    {
        // One interface per button for as long as the pill lives, so a reader's handle stays good.
        for (const auto &[known, id] : m_buttons)
            if (known == action)
                return QAccessible::accessibleInterface(id);
        m_buttons.emplace_back(action, QAccessible::registerAccessibleInterface(new PillButtonAccessible(m_view, action)));
        return QAccessible::accessibleInterface(m_buttons.back().second);
    }

    FlowPillView *m_view;
    mutable std::vector<std::pair<Action, QAccessible::Id>> m_buttons;
};

QAccessibleInterface *describe(const QString &, QObject *object)
{
    if (auto *view = dynamic_cast<FlowPillView *>(object))
        return new PillAccessible(view);
    return nullptr;
}

}  // namespace

void installPillAccessible()
{
    static const bool installed = [] {
        QAccessible::installFactory(describe);
        return true;
    }();
    (void)installed;
}

}  // namespace sorvin
