#pragma once

// Why a text could not be put into the window in front, as the backend that tried tells it.

#include <QString>

#include <optional>
#include <utility>

namespace sorvin {

struct DeliveryFailure {
    enum class Kind {
        noBackend,  // nothing in this session reaches the window in front
        refused,    // the desktop or a portal refused the keys or the clipboard
        consentRefused,  // the user said no in the desktop's consent dialog
        notRead,    // the paste went out and the window in front never read the text
    };
    Kind kind = Kind::noBackend;
    QString reason;  // for the log; never holds the text

    static DeliveryFailure of(Kind kind, QString reason) { return {kind, std::move(reason)}; }
};

// Done, or why not.
class [[nodiscard]] DeliveryStatus {
public:
    DeliveryStatus() = default;
    DeliveryStatus(DeliveryFailure failure) : m_failure(std::move(failure)) {}
    static DeliveryStatus done() { return {}; }

    bool ok() const { return !m_failure; }
    explicit operator bool() const { return ok(); }
    const DeliveryFailure &failure() const { return *m_failure; }

private:
    std::optional<DeliveryFailure> m_failure;
};

}  // namespace sorvin
