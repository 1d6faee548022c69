#pragma once

// Using a pane as a user does: the texts its widgets show after the queued work ran, clicks and
// the Return key.

#include "shell/WrappedText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStringList>
#include <QWidget>

namespace sorvin::test {

// Runs the redraws and deletions queued for a later turn of the main loop.
inline void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Every text shown in `root`, in widget order; hidden widgets are left out.
inline QStringList shownTexts(const QWidget &root)
{
    QStringList out;
    // WrappedText has no meta-object of its own, so findChildren cannot tell it apart.
    for (const QWidget *w : root.findChildren<QWidget *>()) {
        if (!w->isVisibleTo(&root))
            continue;
        if (const auto *l = qobject_cast<const QLabel *>(w))
            out << l->text();
        else if (const auto *b = qobject_cast<const QAbstractButton *>(w); b && !b->text().isEmpty())
            out << b->text();
        else if (const auto *t = dynamic_cast<const WrappedText *>(w))
            out << t->text();
    }
    return out;
}

// A press and release of the left button at `at`, in the widget's coordinates.
inline void click(QWidget *widget, QPointF at)
{
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

// The same in the middle of the widget.
inline void click(QWidget *widget) { click(widget, QPointF(widget->width() / 2.0, widget->height() / 2.0)); }

// What a pick in a pop-up does: the box shows the item, then says it was chosen.
inline void choose(QComboBox *box, int index)
{
    box->setCurrentIndex(index);
    emit box->activated(index);
}

inline void pressReturn(QWidget *widget)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

}  // namespace sorvin::test
