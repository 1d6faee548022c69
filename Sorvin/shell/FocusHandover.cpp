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
        const auto takes = [](const QWidget *w) { return (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled(); };
        if (takes(target)) {  // a button itself
            target->setFocus(Qt::OtherFocusReason);
            return;
        }
        for (QWidget *w = target->nextInFocusChain(); w && w != target; w = w->nextInFocusChain()) {
            if (target->isAncestorOf(w) && takes(w)) {
                w->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
        // Nothing in it takes the focus (a download that ended in a line of text): the next
        // stop after it does, as a Tab would go, rather than the window.
        for (QWidget *w = target->nextInFocusChain(); w && w != target; w = w->nextInFocusChain()) {
            if (!target->isAncestorOf(w) && w->window() == target->window() && takes(w)) {
                w->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
        target->setFocus(Qt::OtherFocusReason);
    });
}

}  // namespace sorvin::FocusHandover
