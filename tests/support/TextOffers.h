#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace sorvin::test {

// What a dictated text must bring in each type a toolkit asks for: GTK text/plain;charset=utf-8,
// Qt and foot text/plain, X clients and XWayland's bridge UTF8_STRING or TEXT, old X clients
// STRING, which is Latin-1 and so not to be had for a text Latin-1 cannot hold.
struct TextOffer {
    const char *text;
    const char *type;
    std::optional<QByteArray> bytes;  // nothing: not offered
};

inline std::vector<TextOffer> textOffers()
{
    const QByteArray cafe = QStringLiteral("Go forward, café").toUtf8();
    const QByteArray emoji = QStringLiteral("ok 👍").toUtf8();
    return {
        {"Go forward, café", "text/plain;charset=utf-8", cafe},
        {"Go forward, café", "text/plain", cafe},
        {"Go forward, café", "UTF8_STRING", cafe},
        {"Go forward, café", "TEXT", cafe},
        {"Go forward, café", "STRING", QByteArray("Go forward, caf\xe9")},
        {"ok 👍", "text/plain;charset=utf-8", emoji},
        {"ok 👍", "UTF8_STRING", emoji},
        {"ok 👍", "TEXT", emoji},
        {"ok 👍", "STRING", std::nullopt},  // never "ok ?"
    };
}

}  // namespace sorvin::test
