#include "shell/FocusHandover.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace sorvin::FocusHandover {

bool isIn(const QWidget *part)
{
    const QWidget *focus = QApplication::focusWidget();
    return part && focus && (focus == part || part->isAncestorOf(focus));
}

void giveTo(QWidget *part)
{
    QTimer::singleShot(0, part, [target = QPointer<QWidget>(part)] {
        if (!target || !target->isVisible())
            return;
        for (QWidget *w = target->nextInFocusChain(); w && w != target; w = w->nextInFocusChain()) {
            if (!target->isAncestorOf(w))
                continue;
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) {
                w->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
        target->setFocus(Qt::OtherFocusReason);
    });
}

}  // namespace sorvin::FocusHandover
