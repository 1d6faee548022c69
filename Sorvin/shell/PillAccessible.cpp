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

// What a reader can press on the pill as it stands now: its buttons, and while a paste fell back
// to the clipboard the capsule itself, which copies the text again.
struct PillTarget {
    Action action = nullptr;
    QString name;
    QString description;
    QRectF rect;
};

std::vector<PillTarget> targetsOf(const PillModel &model)
{
    const PillLayout layout = FlowPillView::layoutFor(model);
    std::vector<PillTarget> out;
    for (const PillItem &item : layout.items) {
        if (!item.action)
            continue;
        if (item.kind == PillItem::Kind::stopButton)
            out.push_back({item.action, item.tooltip, QString(), item.rect});
        else
            out.push_back({item.action, item.text, item.tooltip, item.rect});
    }
    if (model.state.get().is(PillState::Kind::copyFallback))
        out.push_back({&PillModel::onCopy, QStringLiteral("Copy"), QStringLiteral("Copy the text that was not pasted"),
                       layout.capsule});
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
        const std::optional<PillTarget> target = current();
        if (!target)
            return {};
        if (t == QAccessible::Name)
            return target->name;
        if (t == QAccessible::Description)
            return target->description;
        return {};
    }
    QRect rect() const override
    {
        const std::optional<PillTarget> target = current();
        if (!target || !m_view)
            return {};
        const QRect local = target->rect.toAlignedRect();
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
    std::optional<PillTarget> current() const
    {
        if (!m_view)
            return std::nullopt;
        for (PillTarget &target : targetsOf(m_view->model()))
            if (target.action == m_action)
                return std::move(target);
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

    int childCount() const override { return int(targetsOf(m_view->model()).size()); }
    QAccessibleInterface *child(int index) const override
    {
        const std::vector<PillTarget> targets = targetsOf(m_view->model());
        if (index < 0 || index >= int(targets.size()))
            return nullptr;
        return button(targets[std::size_t(index)].action);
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

QAccessibleInterface *describePill(const QString &, QObject *object)
{
    if (auto *view = dynamic_cast<FlowPillView *>(object))
        return new PillAccessible(view);
    return nullptr;
}

}  // namespace

void installPillAccessible()
{
    static const bool installed = [] {
        QAccessible::installFactory(describePill);
        return true;
    }();
    (void)installed;
}

}  // namespace sorvin
