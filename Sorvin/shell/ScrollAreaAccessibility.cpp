#include "shell/ScrollAreaAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollArea>

namespace sorvin {

namespace {

QAccessibleInterface *scrollAreaAsPane(const QString &className, QObject *object)
{
    // Only the scroll area itself: text edits and lists are scroll areas too, with descriptions
    // of their own that must stay.
    if (className != QLatin1String("QScrollArea"))
        return nullptr;
    auto *area = qobject_cast<QScrollArea *>(object);
    return area ? new QAccessibleWidget(area, QAccessible::Pane) : nullptr;
}

}  // namespace

void installScrollAreaAccessibility() { QAccessible::installFactory(scrollAreaAsPane); }

}  // namespace sorvin
