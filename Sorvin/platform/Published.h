#pragma once

// One observation mechanism for the whole program (main thread only).
//
// `Published<T>` holds a value. A new subscriber receives the current value at once, then every
// assigned value; subscribers are told *before* the value is stored (will-change), so during the
// call `get()` still returns the old value. A subscription ends when its token is dropped.

#include "platform/MainQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace sorvin {

// Ends a subscription when destroyed. Move-only.
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    Subscription(Subscription &&other) noexcept : m_cancel(std::exchange(other.m_cancel, nullptr)) {}
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_cancel = std::exchange(other.m_cancel, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { reset(); }

    void reset()
    {
        if (auto c = std::exchange(m_cancel, nullptr))
            c();
    }
    explicit operator bool() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

// A list of subscriptions kept together (an object's "cancellables").
class SubscriptionBag {
public:
    void add(Subscription s) { m_items.push_back(std::move(s)); }
    SubscriptionBag &operator+=(Subscription s)
    {
        add(std::move(s));
        return *this;
    }
    void clear() { m_items.clear(); }
    std::size_t size() const { return m_items.size(); }

private:
    std::vector<Subscription> m_items;
};

// A multicast signal. Emitting while a slot connects or disconnects is safe.
template <class... Args>
class Signal {
    struct Slot {
        std::function<void(const Args &...)> call;
        bool alive = true;
    };
    using Slots = std::vector<std::shared_ptr<Slot>>;

public:
    Signal() : m_slots(std::make_shared<Slots>()) {}
    Signal(const Signal &) = delete;
    Signal &operator=(const Signal &) = delete;

    Subscription connect(std::function<void(const Args &...)> call)
    {
        auto slot = std::make_shared<Slot>(Slot{std::move(call)});
        m_slots->push_back(slot);
        std::weak_ptr<Slots> weakSlots = m_slots;
        std::weak_ptr<Slot> weakSlot = slot;
        return Subscription([weakSlots, weakSlot] {
            auto list = weakSlots.lock();
            auto s = weakSlot.lock();
            if (!list || !s)
                return;
            s->alive = false;
            std::erase(*list, s);
        });
    }

    void notify(const Args &...args) const
    {
        const Slots snapshot = *m_slots;
        for (const auto &slot : snapshot) {
            if (slot->alive)
                slot->call(args...);
        }
    }

    bool hasSubscribers() const { return !m_slots->empty(); }

private:
    std::shared_ptr<Slots> m_slots;
};

// Base of objects that announce "something of mine will change" for every published assignment.
class ObservableObject {
public:
    Signal<> objectWillChange;

protected:
    ObservableObject() = default;
    ~ObservableObject() = default;
};

template <class T>
class Published {
public:
    explicit Published(T initial = T{}, ObservableObject *owner = nullptr)
        : m_value(std::move(initial)), m_owner(owner) {}
    Published(const Published &) = delete;
    Published &operator=(const Published &) = delete;

    const T &get() const { return m_value; }
    const T &operator()() const { return m_value; }

    // Announces, stores, then runs the write rule (which may assign again).
    void set(T value)
    {
        SORVIN_MAIN_THREAD_ONLY();
        if (m_owner)
            m_owner->objectWillChange.notify();
        m_willSet.notify(value);
        m_value = std::move(value);
        if (m_didSet)
            m_didSet(m_value);
    }
    Published &operator=(T value)
    {
        set(std::move(value));
        return *this;
    }

    // Current value at once, then every assignment.
    Subscription subscribe(std::function<void(const T &)> call)
    {
        SORVIN_MAIN_THREAD_ONLY();
        call(m_value);
        return m_willSet.connect(std::move(call));
    }

    // Only later assignments, not the current value.
    Subscription onChange(std::function<void(const T &)> call)
    {
        SORVIN_MAIN_THREAD_ONLY();
        return m_willSet.connect(std::move(call));
    }

    // Current value, then only assignments that differ from the last one delivered.
    Subscription subscribeDistinct(std::function<void(const T &)> call)
    {
        SORVIN_MAIN_THREAD_ONLY();
        auto last = std::make_shared<T>(m_value);
        call(m_value);
        return m_willSet.connect([last, call = std::move(call)](const T &v) {
            if (v == *last)
                return;
            *last = v;
            call(v);
        });
    }

    // Stores without announcing or running the write rule: for the owner's initial read.
    void setInitial(T value) { m_value = std::move(value); }

    // The owner's rule that runs after each store (persisting, normalising).
    void setWriteRule(std::function<void(const T &)> rule) { m_didSet = std::move(rule); }

private:
    T m_value;
    ObservableObject *m_owner;
    Signal<T> m_willSet;
    std::function<void(const T &)> m_didSet;
};

}  // namespace sorvin
