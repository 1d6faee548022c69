#include "platform/linux/atspi/AtspiAccessibility.h"

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/linux/atspi/AtspiOwnProcess.h"
#include "platform/linux/atspi/SessionAccessibilityBus.h"

#include <atspi/atspi.h>

#include <QByteArray>

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <vector>

namespace sorvin {

namespace {

constexpr int kTimeoutMs = int(Accessibility::messagingTimeoutSeconds * 1000);
constexpr int kFocusSearchLimit = 4000;  // nodes visited looking for the focused element

const Logger &log()
{
    static const Logger logger("accessibility");
    return logger;
}

// A counted reference to a GObject.
template <class T>
class GRef {
public:
    GRef() = default;
    static GRef adopt(T *p)
    {
        GRef r;
        r.m_p = p;
        return r;
    }
    static GRef retain(T *p)
    {
        GRef r;
        r.m_p = p ? static_cast<T *>(g_object_ref(p)) : nullptr;
        return r;
    }
    GRef(const GRef &o) : m_p(o.m_p ? static_cast<T *>(g_object_ref(o.m_p)) : nullptr) {}
    GRef(GRef &&o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    GRef &operator=(GRef o)
    {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~GRef()
    {
        if (m_p)
            g_object_unref(m_p);
    }
    T *get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T *m_p = nullptr;
};

using AccRef = GRef<AtspiAccessible>;

Error errorFrom(GError *error, const char *what)
{
    AccessibilityErrorCode code = AccessibilityErrorCode::failure;
    QString message = QString::fromUtf8(what);
    if (error) {
        const QByteArray text(error->message ? error->message : "");
        if (text.contains("NoReply") || text.contains("imeout") || text.contains("did not receive a reply"))
            code = AccessibilityErrorCode::cannotComplete;
        message += QStringLiteral(": ") + QString::fromUtf8(text);
        g_error_free(error);
    }
    return accessibilityError(code, message);
}

// The AT-SPI getters report a failure through a GError they fill: `valueOrError` gives the
// getter's value, or the failure as this system's error (`what` first), the GError freed.
template <class Getter>
auto valueOrError(const char *what, Getter getter) -> Result<std::invoke_result_t<Getter, GError **>>
{
    GError *error = nullptr;
    auto value = getter(&error);
    if (error)
        return errorFrom(error, what);
    return value;
}

// The same where a failure means only "none": the value, or nothing.
template <class Getter>
auto valueOrNone(Getter getter) -> std::optional<std::invoke_result_t<Getter, GError **>>
{
    GError *error = nullptr;
    auto value = getter(&error);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    return value;
}

// A node's child, or none where it cannot be read.
GRef<AtspiAccessible> childAt(AtspiAccessible *node, int index)
{
    return GRef<AtspiAccessible>::adopt(
        valueOrNone([&](GError **e) { return atspi_accessible_get_child_at_index(node, index, e); }).value_or(nullptr));
}

int childCountOrNone(AtspiAccessible *node)
{
    return valueOrNone([&](GError **e) { return atspi_accessible_get_child_count(node, e); }).value_or(0);
}

Error notSupported(const char *what) { return accessibilityError(AccessibilityErrorCode::notSupported, QString::fromUtf8(what)); }

bool hasState(AtspiAccessible *acc, AtspiStateType state)
{
    GRef<AtspiStateSet> set = GRef<AtspiStateSet>::adopt(atspi_accessible_get_state_set(acc));
    return set && atspi_state_set_contains(set.get(), state);
}

// Identity of an object on the bus: the application's bus name and the object path.
QByteArray identityOf(AtspiAccessible *acc)
{
    const AtspiObject *object = ATSPI_OBJECT(acc);
    if (!object || !object->app || !object->app->bus_name || !object->path)
        return {};
    return QByteArray(object->app->bus_name) + '|' + QByteArray(object->path);
}

ProcessId pidOf(AtspiAccessible *acc)
{
    return ProcessId(valueOrNone([&](GError **e) { return atspi_accessible_get_process_id(acc, e); }).value_or(0));
}

AccessibleRole roleFrom(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_SPIN_BUTTON:
        return AccessibleRole::textField;
    case ATSPI_ROLE_PASSWORD_TEXT:
        return AccessibleRole::passwordField;
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_EDITBAR:
        return AccessibleRole::textArea;
    case ATSPI_ROLE_COMBO_BOX:
        return AccessibleRole::comboBox;
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME:
        return AccessibleRole::webArea;
    case ATSPI_ROLE_TERMINAL:
        return AccessibleRole::terminal;
    default:
        return AccessibleRole::other;
    }
}

// A node that takes typed text.
bool isEditable(AtspiAccessible *acc)
{
    if (!hasState(acc, ATSPI_STATE_EDITABLE))
        return false;
    GRef<AtspiEditableText> editable = GRef<AtspiEditableText>::adopt(atspi_accessible_get_editable_text_iface(acc));
    return bool(editable);
}

// Toolkits may report a part of a field as focused (Qt's text views report their viewport, a
// filler, along with the view): the nearest focused editable ancestor is the field.
AccRef editableFocusOf(const AccRef &focused)
{
    if (!focused || isEditable(focused.get()))
        return focused;
    AccRef node = focused;
    for (int depth = 0; depth < 8; ++depth) {
        AccRef parent = AccRef::adopt(
            valueOrNone([&](GError **e) { return atspi_accessible_get_parent(node.get(), e); }).value_or(nullptr));
        if (!parent || atspi_accessible_get_role(parent.get(), nullptr) == ATSPI_ROLE_APPLICATION)
            break;
        if (hasState(parent.get(), ATSPI_STATE_FOCUSED) && isEditable(parent.get()))
            return parent;
        node = std::move(parent);
    }
    return focused;
}

// A node where typed text goes: an editable one, or one whose role is a text's.
bool takesText(AtspiAccessible *acc)
{
    if (hasState(acc, ATSPI_STATE_EDITABLE))
        return true;
    const auto role = valueOrNone([&](GError **e) { return atspi_accessible_get_role(acc, e); });
    return role && roleFrom(*role) != AccessibleRole::other;
}

// The search for the focused node: depth-first through showing nodes, active windows first.
// Toolkits report more than one node as focused (Qt 5 a tab bar's current tab, the containers
// around a focused view): the first focused node that takes text wins, else the first focused.
struct FocusSearch {
    int budget = kFocusSearchLimit;
    GError *error = nullptr;  // the first failure met on the way
    AccRef first;
    AccRef text;

    ~FocusSearch()
    {
        if (error)
            g_error_free(error);
    }
    AccRef found() const { return text ? text : first; }

    void visit(const AccRef &node)
    {
        if (--budget < 0)
            return;
        GError *local = nullptr;
        const int count = atspi_accessible_get_child_count(node.get(), &local);
        if (local) {
            if (!error)
                error = local;
            else
                g_error_free(local);
            return;
        }
        std::vector<AccRef> children;
        for (int i = 0; i < count && i < 2000; ++i) {
            if (AccRef child = childAt(node.get(), i))
                children.push_back(std::move(child));
        }
        std::stable_partition(children.begin(), children.end(),
                              [](const AccRef &c) { return hasState(c.get(), ATSPI_STATE_ACTIVE); });
        for (const AccRef &child : children) {
            if (hasState(child.get(), ATSPI_STATE_FOCUSED)) {
                if (takesText(child.get())) {
                    text = child;
                    return;
                }
                if (!first)
                    first = child;
            }
            if (!hasState(child.get(), ATSPI_STATE_SHOWING))
                continue;
            visit(child);
            if (text || budget < 0)
                return;
        }
    }
};

// A text as read from a peer, with the unit its offsets count in.
struct PeerText {
    QString text;
    bool unitsAreUtf16 = false;

    qsizetype toPeer(qsizetype utf16) const { return unitsAreUtf16 ? utf16 : codePointOffsetOfUtf16(text, utf16); }
    qsizetype fromPeer(qsizetype offset) const
    {
        return unitsAreUtf16 ? std::min(offset, text.size()) : utf16OffsetOfCodePoint(text, offset);
    }
};

}  // namespace

qsizetype utf16OffsetOfCodePoint(const QString &text, qsizetype codePoint)
{
    qsizetype units = 0;
    for (qsizetype seen = 0; seen < codePoint && units < text.size(); ++seen) {
        const bool pair = text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return units;
}

qsizetype codePointOffsetOfUtf16(const QString &text, qsizetype utf16)
{
    qsizetype points = 0;
    const qsizetype end = std::min(utf16, text.size());
    for (qsizetype i = 0; i < end; ++points) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        i += pair ? 2 : 1;
    }
    return points;
}

Status replacePeerText(PeerTextEdits &edits, int start, int end, const QString &replaced, const QString &replacement)
{
    if (end > start) {
        const Status deleted = edits.deleteText(start, end);
        if (!deleted.ok())
            return deleted;
    }
    if (replacement.isEmpty())
        return {};
    const Status inserted = edits.insertText(start, replacement);
    // The field must not lose the user's text: what was deleted goes back.
    if (!inserted.ok() && !replaced.isEmpty())
        (void)edits.insertText(start, replaced);
    return inserted;
}

// The observers and the last focus event, shared by the service and its elements.
struct AtspiAccessibility::Hub {
    struct Observer {
        std::uint64_t id;
        bool focus;           // focus moves within `pid`; otherwise text changes of `identity`
        ProcessId pid;
        QByteArray identity;
        std::function<void()> call;
    };

    std::vector<Observer> observers;
    std::uint64_t nextId = 1;
    AccRef lastFocused;  // never one of Sorvin's own: those are asked of Qt, not of the bus
    bool ownFocused = false;
    AtspiEventListener *focusListener = nullptr;
    AtspiEventListener *textListener = nullptr;
    bool initialised = false;
    bool focusSeeded = false;

    ~Hub()
    {
        for (AtspiEventListener *listener : {focusListener, textListener}) {
            if (listener)
                g_object_unref(listener);
        }
    }

    static void onFocus(AtspiEvent *event, void *data)
    {
        auto *hub = static_cast<Hub *>(data);
        if (event && event->source && event->detail1 == 1) {
            const ProcessId pid = pidOf(event->source);
            hub->ownFocused = pid == ProcessId(::getpid());
            hub->lastFocused = hub->ownFocused ? AccRef() : AccRef::retain(event->source);
            hub->focusSeeded = hub->focusSeeded || hub->ownFocused;
            hub->dispatch(true, pid, {});
        }
        g_boxed_free(atspi_event_get_type(), event);
    }

    static void onText(AtspiEvent *event, void *data)
    {
        auto *hub = static_cast<Hub *>(data);
        if (event && event->source)
            hub->dispatch(false, 0, identityOf(event->source));
        g_boxed_free(atspi_event_get_type(), event);
    }

    void dispatch(bool focus, ProcessId pid, const QByteArray &identity)
    {
        std::vector<std::function<void()>> due;
        for (const Observer &o : observers) {
            if (o.focus == focus && (focus ? o.pid == pid : o.identity == identity))
                due.push_back(o.call);
        }
        for (auto &call : due)
            call();
    }

    Subscription add(Observer observer, const std::shared_ptr<Hub> &self)
    {
        observer.id = nextId++;
        const std::uint64_t id = observer.id;
        observers.push_back(std::move(observer));
        std::weak_ptr<Hub> weak = self;
        return Subscription([weak, id] {
            if (auto hub = weak.lock())
                std::erase_if(hub->observers, [id](const Observer &o) { return o.id == id; });
        });
    }
};

namespace {

class AtspiTextEdits final : public PeerTextEdits {
public:
    AtspiTextEdits(AtspiEditableText *editable, bool unitsAreUtf16) : m_editable(editable), m_unitsAreUtf16(unitsAreUtf16) {}

    Status deleteText(int start, int end) override
    {
        GError *error = nullptr;
        if (!atspi_editable_text_delete_text(m_editable, start, end, &error) || error)
            return errorFrom(error, "text not deleted");
        return {};
    }

    Status insertText(int at, const QString &text) override
    {
        const QByteArray utf8 = text.toUtf8();
        const int length = int(m_unitsAreUtf16 ? text.size() : codePointOffsetOfUtf16(text, text.size()));
        GError *error = nullptr;
        if (!atspi_editable_text_insert_text(m_editable, at, utf8.constData(), length, &error) || error)
            return errorFrom(error, "text not inserted");
        return {};
    }

private:
    AtspiEditableText *m_editable;
    bool m_unitsAreUtf16;
};

class AtspiElement final : public AccessibleElement {
public:
    AtspiElement(AccRef acc, ProcessId pid, bool application, std::weak_ptr<AtspiAccessibility::Hub> hub)
        : m_acc(std::move(acc)), m_pid(pid), m_application(application), m_hub(std::move(hub)),
          m_identity(m_acc ? identityOf(m_acc.get()) : QByteArray())
    {
    }

    bool isSameElement(const AccessibleElement &other) const override
    {
        const auto *o = dynamic_cast<const AtspiElement *>(&other);
        if (!o || !m_acc || !o->m_acc)
            return false;
        return m_acc.get() == o->m_acc.get() || (!m_identity.isEmpty() && m_identity == o->m_identity);
    }
    ProcessId processId() const override { return m_pid; }

    Result<AccessibleRole> role() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        if (!m_acc)
            return gone();
        const Result<AtspiRole> r =
            valueOrError("role unreadable", [&](GError **e) { return atspi_accessible_get_role(m_acc.get(), e); });
        if (!r.ok())
            return r.error();
        return roleFrom(r.value());
    }

    Result<QString> value() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        GRef<AtspiText> text = textInterface();
        if (!text)
            return notSupported("no text interface");
        Result<PeerText> read = readText(text.get());
        if (!read.ok())
            return read.error();
        return read.value().text;
    }

    Result<bool> isValueSettable() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        if (!m_acc)
            return gone();
        GRef<AtspiEditableText> editable = GRef<AtspiEditableText>::adopt(atspi_accessible_get_editable_text_iface(m_acc.get()));
        return editable && hasState(m_acc.get(), ATSPI_STATE_EDITABLE);
    }

    Result<Utf16Range> selectedTextRange() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        GRef<AtspiText> text = textInterface();
        if (!text)
            return notSupported("no text interface");
        const Result<PeerText> value = readText(text.get());
        if (!value.ok())
            return value.error();
        const Result<int> selections =
            valueOrError("selection unreadable", [&](GError **e) { return atspi_text_get_n_selections(text.get(), e); });
        if (!selections.ok())
            return selections.error();
        qsizetype start = 0, end = 0;
        if (selections.value() > 0) {
            const Result<AtspiRange *> range =
                valueOrError("selection unreadable", [&](GError **e) { return atspi_text_get_selection(text.get(), 0, e); });
            if (!range.ok())
                return range.error();
            start = range.value() ? range.value()->start_offset : 0;
            end = range.value() ? range.value()->end_offset : 0;
            g_free(range.value());
        } else {
            const Result<int> caret =
                valueOrError("caret unreadable", [&](GError **e) { return atspi_text_get_caret_offset(text.get(), e); });
            if (!caret.ok())
                return caret.error();
            start = end = caret.value();
        }
        if (start > end)
            std::swap(start, end);
        const qsizetype from = value.value().fromPeer(start);
        return Utf16Range{from, value.value().fromPeer(end) - from};
    }

    Result<bool> isSelectedTextRangeSettable() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        if (!m_acc)
            return gone();
        return bool(textInterface());
    }

    Status setSelectedTextRange(Utf16Range range) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        GRef<AtspiText> text = textInterface();
        if (!text)
            return notSupported("no text interface");
        const Result<PeerText> value = readText(text.get());
        if (!value.ok())
            return value.error();
        if (range.location < 0 || range.length < 0 || range.end() > value.value().text.size())
            return accessibilityError(AccessibilityErrorCode::failure, QStringLiteral("range outside the text"));
        const int start = int(value.value().toPeer(range.location));
        const int end = int(value.value().toPeer(range.end()));
        GError *error = nullptr;
        const int selections = atspi_text_get_n_selections(text.get(), &error);
        if (error)
            return errorFrom(error, "selection unreadable");
        bool ok = true;
        if (start == end) {
            for (int i = selections - 1; i >= 0 && ok; --i)
                ok = atspi_text_remove_selection(text.get(), i, &error) || !error;
            if (error)
                return errorFrom(error, "selection not removed");
            ok = atspi_text_set_caret_offset(text.get(), start, &error);
        } else if (selections > 0) {
            ok = atspi_text_set_selection(text.get(), 0, start, end, &error);
        } else {
            ok = atspi_text_add_selection(text.get(), start, end, &error);
        }
        if (error || !ok)
            return errorFrom(error, "selection not set");
        m_selection = Selection{start, end, value.value().unitsAreUtf16};
        return {};
    }

    Result<bool> isSelectedTextSettable() override { return isValueSettable(); }

    Status setSelectedText(const QString &replacement) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        if (!m_acc)
            return gone();
        GRef<AtspiEditableText> editable = GRef<AtspiEditableText>::adopt(atspi_accessible_get_editable_text_iface(m_acc.get()));
        if (!editable)
            return notSupported("not editable");
        // The range we selected last; else whatever the app reports as selected now.
        if (!m_selection) {
            const Result<Utf16Range> current = selectedTextRange();
            if (!current.ok())
                return current.error();
            const Status selected = setSelectedTextRange(current.value());
            if (!selected.ok())
                return selected;
        }
        const Selection selection = *m_selection;
        QString replaced;
        if (selection.end > selection.start) {
            GRef<AtspiText> text = textInterface();
            if (!text)
                return notSupported("no text interface");
            const Result<PeerText> value = readText(text.get());
            if (!value.ok())
                return value.error();
            const qsizetype from = value.value().fromPeer(selection.start);
            replaced = value.value().text.mid(from, value.value().fromPeer(selection.end) - from);
        }
        AtspiTextEdits edits(editable.get(), selection.unitsAreUtf16);
        const Status replacedNow = replacePeerText(edits, selection.start, selection.end, replaced, replacement);
        if (!replacedNow.ok())
            return replacedNow;
        const int length = int(selection.unitsAreUtf16 ? replacement.size()
                                                       : codePointOffsetOfUtf16(replacement, replacement.size()));
        m_selection = Selection{selection.start + length, selection.start + length, selection.unitsAreUtf16};
        return {};
    }

    Result<QRect> frame() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        if (!m_acc)
            return gone();
        GRef<AtspiComponent> component = GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(m_acc.get()));
        if (!component)
            return notSupported("no component interface");
        const Result<AtspiRect *> rect = valueOrError("extents unreadable", [&](GError **e) {
            return atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, e);
        });
        if (!rect.ok())
            return rect.error();
        AtspiRect *r = rect.value();
        const QRect out = r ? QRect(r->x, r->y, r->width, r->height) : QRect();
        g_free(r);
        return out;
    }

    Result<AccessibleElementRef> focusedElement() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        if (!m_acc)
            return gone();
        if (!m_application)
            return notSupported("not an application");
        auto hub = m_hub.lock();
        // The last focus event, when it came from this app, still holds and went to a text.
        AccRef last;
        if (hub && hub->lastFocused && pidOf(hub->lastFocused.get()) == m_pid
            && hasState(hub->lastFocused.get(), ATSPI_STATE_FOCUSED)) {
            last = editableFocusOf(hub->lastFocused);
            if (takesText(last.get()))
                return wrap(last);
        }
        // Else the tree tells: where the focus was before the first event (an app focused before
        // Sorvin started), or where the event named a node that takes no text.
        FocusSearch search;
        search.visit(m_acc);
        if (search.text)
            return wrap(editableFocusOf(search.text));
        if (last)
            return wrap(last);
        if (search.error) {
            GError *error = std::exchange(search.error, nullptr);
            return errorFrom(error, "focus unreadable");
        }
        if (!search.first)
            return accessibilityError(AccessibilityErrorCode::noValue, QStringLiteral("nothing has focus"));
        return wrap(editableFocusOf(search.first));
    }

    Result<int> windowCount() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        if (!m_acc)
            return gone();
        return valueOrError("windows unreadable",
                            [&](GError **e) { return atspi_accessible_get_child_count(m_acc.get(), e); });
    }

    Subscription observeValueChanged(std::function<void()> changed) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        auto hub = m_hub.lock();
        if (!hub || m_identity.isEmpty())
            return {};
        return hub->add({0, false, m_pid, m_identity, std::move(changed)}, hub);
    }

    Subscription observeFocusChanged(std::function<void()> changed) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        auto hub = m_hub.lock();
        if (!hub || !m_application)
            return {};
        return hub->add({0, true, m_pid, {}, std::move(changed)}, hub);
    }

private:
    static Error gone() { return accessibilityError(AccessibilityErrorCode::cannotComplete, QStringLiteral("no such application")); }

    AccessibleElementRef wrap(const AccRef &acc) const
    {
        return std::make_shared<AtspiElement>(acc, m_pid, false, m_hub);
    }

    GRef<AtspiText> textInterface() const
    {
        return m_acc ? GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(m_acc.get())) : GRef<AtspiText>();
    }

    static Result<PeerText> readText(AtspiText *text)
    {
        const Result<int> count =
            valueOrError("text unreadable", [&](GError **e) { return atspi_text_get_character_count(text, e); });
        if (!count.ok())
            return count.error();
        const Result<gchar *> chars =
            valueOrError("text unreadable", [&](GError **e) { return atspi_text_get_text(text, 0, count.value(), e); });
        if (!chars.ok())
            return chars.error();
        PeerText out;
        out.text = QString::fromUtf8(chars.value() ? chars.value() : "");
        g_free(chars.value());
        // AT-SPI offsets are code points, but some toolkits (Qt) count UTF-16 units instead. The
        // two differ only with characters outside the BMP, and the count tells which one it is.
        const qsizetype points = codePointOffsetOfUtf16(out.text, out.text.size());
        out.unitsAreUtf16 = points != out.text.size() && count.value() == out.text.size();
        return out;
    }

    AccRef m_acc;
    ProcessId m_pid;
    bool m_application;
    std::weak_ptr<AtspiAccessibility::Hub> m_hub;
    QByteArray m_identity;
    struct Selection {
        int start, end;  // in the peer's units
        bool unitsAreUtf16;
    };
    std::optional<Selection> m_selection;  // as last set by us
};

}  // namespace

AtspiAccessibility::AtspiAccessibility() : m_hub(std::make_shared<Hub>())
{
    if (atspi_init() > 1)  // 0: started, 1: already running
        return;
    atspi_set_timeout(kTimeoutMs, kTimeoutMs);
    m_hub->initialised = true;
    m_hub->focusListener = atspi_event_listener_new(&Hub::onFocus, m_hub.get(), nullptr);
    m_hub->textListener = atspi_event_listener_new(&Hub::onText, m_hub.get(), nullptr);
    atspi_event_listener_register(m_hub->focusListener, "object:state-changed:focused", nullptr);
    atspi_event_listener_register(m_hub->textListener, "object:text-changed", nullptr);
}

AtspiAccessibility::~AtspiAccessibility()
{
    if (m_hub->focusListener)
        atspi_event_listener_deregister(m_hub->focusListener, "object:state-changed:focused", nullptr);
    if (m_hub->textListener)
        atspi_event_listener_deregister(m_hub->textListener, "object:text-changed", nullptr);
}

// Toolkits (Qt, GTK) expose their trees once the session's accessibility bus says it is enabled
// (org.a11y.Status IsEnabled). The switch is per session: set it when it is off. The value is
// whether it had to be switched on.
static Result<bool> switchSessionAccessibilityOn()
{
    const Result<bool> enabled = readSessionAccessibility(kTimeoutMs);
    if (!enabled.ok())
        return enabled.error();
    if (enabled.value())
        return false;
    const Status switched = setSessionAccessibility(true, kTimeoutMs);
    if (!switched.ok())
        return switched.error();
    return true;
}

bool AtspiAccessibility::isTrusted(bool prompt)
{
    SORVIN_MAIN_THREAD_ONLY();
    // Nothing to grant on Linux: the bus either answers or it does not. Asked to prompt, switch
    // on the session's accessibility, which is what a user would look for in the settings.
    if (prompt) {
        const Result<bool> switched = switchSessionAccessibilityOn();
        if (!switched.ok())
            log().error("could not turn on the session's accessibility: %s", qPrintable(switched.error().description));
        else if (switched.value())
            log().info("turned on the session's accessibility (org.a11y.Status IsEnabled)");
    }
    if (!m_hub->initialised)
        return false;
    AccRef desktop = AccRef::adopt(atspi_get_desktop(0));
    if (!desktop)
        return false;
    return valueOrNone([&](GError **e) { return atspi_accessible_get_child_count(desktop.get(), e); }).has_value();
}

AccessibleElementRef AtspiAccessibility::applicationElement(ProcessId pid)
{
    SORVIN_MAIN_THREAD_ONLY();
    if (pid == ProcessId(::getpid()))
        return ownProcessApplication();
    AccRef found;
    if (m_hub->initialised && pid > 0) {
        AccRef desktop = AccRef::adopt(atspi_get_desktop(0));
        const int count = desktop ? childCountOrNone(desktop.get()) : 0;
        // Newest registration first: a restarted app shows up at the end.
        for (int i = count - 1; i >= 0 && !found; --i) {
            AccRef app = childAt(desktop.get(), i);
            if (app && pidOf(app.get()) == pid)
                found = app;
        }
    }
    return std::make_shared<AtspiElement>(found, pid, true, m_hub);
}

// Focus events tell where the focus goes; before the first one, look for it once: the focused
// element of the app whose window is active.
static void seedFocus(AtspiAccessibility::Hub &hub)
{
    hub.focusSeeded = true;
    AccRef desktop = AccRef::adopt(atspi_get_desktop(0));
    const int apps = desktop ? childCountOrNone(desktop.get()) : 0;
    for (int i = 0; i < apps && i < 64 && !hub.lastFocused; ++i) {
        AccRef app = childAt(desktop.get(), i);
        const int windows = app && pidOf(app.get()) != ProcessId(::getpid()) ? childCountOrNone(app.get()) : 0;
        for (int w = 0; w < windows && w < 16 && !hub.lastFocused; ++w) {
            AccRef window = childAt(app.get(), w);
            if (!window || !hasState(window.get(), ATSPI_STATE_ACTIVE))
                continue;
            // A window may be the field itself (a top-level text view).
            if (hasState(window.get(), ATSPI_STATE_FOCUSED)) {
                hub.lastFocused = window;
                break;
            }
            FocusSearch search;
            search.visit(window);
            if (AccRef found = search.found(); found && !hub.lastFocused)
                hub.lastFocused = found;
        }
    }
}

bool AtspiAccessibility::isSecureInputEnabled()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (m_hub->ownFocused)
        return ownFocusIsConcealed();
    if (m_hub->initialised && !m_hub->lastFocused && !m_hub->focusSeeded)
        seedFocus(*m_hub);
    AtspiAccessible *focused = m_hub->lastFocused.get();
    if (!focused || !hasState(focused, ATSPI_STATE_FOCUSED))
        return false;
    return valueOrNone([&](GError **e) { return atspi_accessible_get_role(focused, e); }) == ATSPI_ROLE_PASSWORD_TEXT;
}

void AtspiAccessibility::setManualAccessibility(ProcessId) { (void)switchSessionAccessibilityOn(); }

}  // namespace sorvin
