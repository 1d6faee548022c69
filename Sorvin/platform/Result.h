#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace sorvin {

// A failure handed back as a value. `description` is the localized text shown to the user and
// appended to service prefixes ("Could not load …: <description>").
struct Error {
    QString description;
    QString domain;  // optional machine-readable origin, e.g. "sqlite", "hub"
    int code = 0;

    static Error make(QString description, QString domain = {}, int code = 0)
    {
        return Error{std::move(description), std::move(domain), code};
    }
};

// A value or an Error. Callers must look at it: there is no implicit conversion to T.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_storage(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_storage(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_storage.index() == 0; }
    explicit operator bool() const { return ok(); }

    T &value() & { return std::get<0>(m_storage); }
    const T &value() const & { return std::get<0>(m_storage); }
    T &&value() && { return std::get<0>(std::move(m_storage)); }
    const Error &error() const { return std::get<1>(m_storage); }

    T valueOr(T fallback) const { return ok() ? value() : std::move(fallback); }

    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

private:
    std::variant<T, Error> m_storage;
};

// Result of an operation that yields nothing on success.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : m_error(std::move(error)) {}
    static Status success() { return {}; }

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error &error() const { return *m_error; }

private:
    std::optional<Error> m_error;
};

}  // namespace sorvin
