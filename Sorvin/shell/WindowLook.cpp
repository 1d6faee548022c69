#include "shell/WindowLook.h"

#include "shell/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <algorithm>

namespace sorvin {

namespace {

constexpr char kOurWindow[] = "sorvinWindow";

// A window of plain widgets is a "client" (AT-SPI: filler) to assistive technologies; ours
// are windows. Dialogs keep their own role.
QAccessibleInterface *windowRole(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget || !widget->isWindow() || !widget->property(kOurWindow).toBool() || qobject_cast<QDialog *>(widget))
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

}  // namespace

QPalette WindowLook::lightPalette()
{
    QPalette pal;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Window, Theme::paper);
        pal.setColor(group, QPalette::WindowText, Theme::ink);
        pal.setColor(group, QPalette::Base, Qt::white);
        pal.setColor(group, QPalette::AlternateBase, Theme::card);
        pal.setColor(group, QPalette::Text, Theme::ink);
        pal.setColor(group, QPalette::PlaceholderText, Theme::inkTertiary);
        pal.setColor(group, QPalette::Button, Theme::card);
        pal.setColor(group, QPalette::ButtonText, Theme::ink);
        pal.setColor(group, QPalette::BrightText, Qt::white);
        pal.setColor(group, QPalette::Highlight, Theme::accent);
        pal.setColor(group, QPalette::HighlightedText, Qt::white);
        pal.setColor(group, QPalette::ToolTipBase, Theme::card);
        pal.setColor(group, QPalette::ToolTipText, Theme::ink);
        pal.setColor(group, QPalette::Link, Theme::accentDeep);
        pal.setColor(group, QPalette::LinkVisited, Theme::accentDeep);
        pal.setColor(group, QPalette::Light, Qt::white);
        pal.setColor(group, QPalette::Midlight, Theme::card);
        pal.setColor(group, QPalette::Mid, Theme::controlBorder);
        pal.setColor(group, QPalette::Dark, Theme::inkTertiary);
        pal.setColor(group, QPalette::Shadow, Theme::inkMuted);
    }
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, Theme::inkTertiary);
    return pal;
}

void WindowLook::apply(QWidget *window)
{
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    window->setPalette(lightPalette());
    window->setAutoFillBackground(true);
    static const bool roleInstalled = [] {
        QAccessible::installFactory(windowRole);
        return true;
    }();
    (void)roleInstalled;
    window->setProperty(kOurWindow, true);
}

namespace {

// Until the window manager has framed a window its frame is unknown: room is kept for a title
// bar and thin borders.
constexpr QMargins kAssumedFrame{4, 32, 4, 4};

QMargins frameOf(const QWidget *window)
{
    const QRect outer = window->frameGeometry(), inner = window->geometry();
    const QMargins known(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    return known.isNull() && !window->isVisible() ? kAssumedFrame : known;
}

const QScreen *screenOf(const QWidget *window)
{
    return window->screen() ? window->screen() : QGuiApplication::primaryScreen();
}

}  // namespace

int WindowLook::roomForHeight(const QWidget *window)
{
    const QScreen *screen = screenOf(window);
    if (!screen)
        return QWIDGETSIZE_MAX;
    const QMargins frame = frameOf(window);
    return screen->availableGeometry().height() - frame.top() - frame.bottom();
}

void WindowLook::centre(QWidget *window)
{
    const QScreen *screen = screenOf(window);
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    const QMargins frame = frameOf(window);
    const QSize room = free.size().shrunkBy(frame);
    // On a small screen (a 1440 × 900 one at twice the scale is 720 × 450) a window may be
    // narrower or shorter than its usual least size, so its title bar and its right edge stay on
    // the screen: what no longer fits scrolls.
    window->setMinimumSize(window->minimumSize().boundedTo(room));
    const QSize size = window->size().boundedTo(room).expandedTo(window->minimumSize());
    if (size != window->size())
        window->resize(size);
    QRect outer(QPoint(0, 0), size.grownBy(frame));
    outer.moveCenter(free.center());
    // Never above or left of the free area: there are the title bar and the window's start.
    outer.moveTopLeft(QPoint(std::max(outer.left(), free.left()), std::max(outer.top(), free.top())));
    window->move(outer.topLeft());
}

void WindowLook::makeSheet(QDialog *dialog)
{
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setWindowModality(Qt::WindowModal);
    apply(dialog);
}

void WindowLook::paintSheet(QPainter &p, const QWidget &sheet)
{
    p.fillRect(sheet.rect(), Theme::paper);
    p.setPen(QPen(Theme::cardBorder, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(sheet.rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace sorvin
