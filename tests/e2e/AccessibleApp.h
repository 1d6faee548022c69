#pragma once

// An application's accessibility tree as assistive software reads it: elements found by name
// and role, buttons pressed, editable texts read and written.

#include <QString>
#include <QStringList>

#include <atspi/atspi.h>

#include <functional>
#include <optional>

namespace sorvin::test {

// Sorvin's accessibility tree, looked up afresh at every call (its windows change their pages).
class AccessibleApp {
public:
    explicit AccessibleApp(qint64 pid) : m_pid(pid) { atspi_init(); }

    // The first element named `name` (and, when given, of `role`) in the app's tree.
    AtspiAccessible *find(const QString &name, AtspiRole role = ATSPI_ROLE_INVALID)
    {
        return search([&](AtspiAccessible *a) {
            return nameOf(a) == name && (role == ATSPI_ROLE_INVALID || atspi_accessible_get_role(a, nullptr) == role);
        });
    }
    AtspiAccessible *findStartingWith(const QString &prefix)
    {
        return search([&](AtspiAccessible *a) { return nameOf(a).startsWith(prefix); });
    }
    bool has(const QString &name) { return release(find(name)); }
    bool hasStartingWith(const QString &prefix) { return release(findStartingWith(prefix)); }
    // The first element `match` takes (a reference the caller drops), or null.
    AtspiAccessible *findWhere(const std::function<bool(AtspiAccessible *)> &match) { return search(match); }

    // Presses the element's first action ("Press" of a button).
    bool press(const QString &name)
    {
        AtspiAccessible *element = find(name);
        if (!element)
            return false;
        AtspiAction *action = atspi_accessible_get_action_iface(element);
        const bool done = action && atspi_action_do_action(action, 0, nullptr);
        if (action)
            g_object_unref(action);
        g_object_unref(element);
        return done;
    }

    // Replaces the text of the editable field named `name`, as typing all of it would.
    bool setText(const QString &name, const QString &value)
    {
        AtspiAccessible *element = editableNamed(name);
        if (!element)
            return false;
        AtspiEditableText *editable = atspi_accessible_get_editable_text_iface(element);
        const bool done = editable && atspi_editable_text_set_text_contents(editable, value.toUtf8().constData(), nullptr);
        if (editable)
            g_object_unref(editable);
        g_object_unref(element);
        return done;
    }

    // The text of the editable field named `name`.
    std::optional<QString> text(const QString &name)
    {
        AtspiAccessible *element = editableNamed(name);
        if (!element)
            return std::nullopt;
        std::optional<QString> out;
        if (AtspiText *text = atspi_accessible_get_text_iface(element)) {
            if (gchar *chars = atspi_text_get_text(text, 0, -1, nullptr)) {
                out = QString::fromUtf8(chars);
                g_free(chars);
            }
            g_object_unref(text);
        }
        g_object_unref(element);
        return out;
    }

    // Every name in the tree, for a failure message.
    QString dump()
    {
        QStringList names;
        search([&](AtspiAccessible *a) {
            if (const QString n = nameOf(a); !n.isEmpty())
                names << n;
            return false;
        });
        return names.join(QStringLiteral(" | "));
    }

    // The application's node on the desktop (a reference the caller drops), or null.
    AtspiAccessible *application()
    {
        AtspiAccessible *desktop = atspi_get_desktop(0);
        AtspiAccessible *found = nullptr;
        const int count = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = count - 1; i >= 0 && !found; --i) {
            AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (app && atspi_accessible_get_process_id(app, nullptr) == guint(m_pid))
                found = app;
            else if (app)
                g_object_unref(app);
        }
        g_object_unref(desktop);
        return found;
    }

private:
    AtspiAccessible *editableNamed(const QString &name)
    {
        return search([&](AtspiAccessible *a) {
            if (nameOf(a) != name)
                return false;
            AtspiEditableText *editable = atspi_accessible_get_editable_text_iface(a);
            if (editable)
                g_object_unref(editable);
            return editable != nullptr;
        });
    }

    static QString nameOf(AtspiAccessible *a)
    {
        gchar *name = atspi_accessible_get_name(a, nullptr);
        const QString out = QString::fromUtf8(name ? name : "");
        g_free(name);
        return out;
    }
    static bool release(AtspiAccessible *a)
    {
        if (!a)
            return false;
        g_object_unref(a);
        return true;
    }

    AtspiAccessible *search(const std::function<bool(AtspiAccessible *)> &match)
    {
        AtspiAccessible *app = application();
        if (!app)
            return nullptr;
        atspi_accessible_clear_cache(app);
        AtspiAccessible *found = walk(app, match, 0);
        g_object_unref(app);
        return found;
    }

    AtspiAccessible *walk(AtspiAccessible *node, const std::function<bool(AtspiAccessible *)> &match, int depth)
    {
        if (depth > 40)
            return nullptr;
        const int count = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < count && i < 200; ++i) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
            if (!child)
                continue;
            if (match(child))
                return child;
            AtspiAccessible *deeper = walk(child, match, depth + 1);
            g_object_unref(child);
            if (deeper)
                return deeper;
        }
        return nullptr;
    }

    qint64 m_pid;
};

}  // namespace sorvin::test
