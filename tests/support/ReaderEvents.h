#pragma once

// What readers were told: the events Sorvin's own controls hand to the AT-SPI bridge, recorded
// while one of these lives.

#include "shell/AccessibleControl.h"

#include <QAccessible>
#include <QObject>
#include <QStringList>

#include <vector>

namespace sorvin::test {

struct ReaderEvents {
    struct Event {
        QAccessible::Event type;
        QObject *object;
        QString name;  // the object's name and description when the event came
        QString description;
    };
    std::vector<Event> events;

    ReaderEvents()
    {
        watchReaderEvents([this](QAccessibleEvent &event) {
            QAccessibleInterface *iface = event.accessibleInterface();
            events.push_back({event.type(), event.object(), iface ? iface->text(QAccessible::Name) : QString(),
                              iface ? iface->text(QAccessible::Description) : QString()});
        });
    }
    ~ReaderEvents() { watchReaderEvents({}); }
    ReaderEvents(const ReaderEvents &) = delete;
    ReaderEvents &operator=(const ReaderEvents &) = delete;
    // The notices shown (the pill's ObjectShow events), by what the pill said then.
    QStringList shown(QObject *object) const
    {
        QStringList out;
        for (const Event &e : events)
            if (e.object == object && e.type == QAccessible::ObjectShow)
                out << e.name;
        return out;
    }

};

}  // namespace sorvin::test
