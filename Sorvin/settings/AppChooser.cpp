/*
 * Shows the chosen app in a clickable field and offers the alternatives in a popup menu. The
 * chooser never changes the choice itself: a menu entry calls `onChooseApp` or `onEnterManually`,
 * and the field reads the same as before until its owner calls `show()` with the updated draft. A
 * left click, Space, Return, Enter or Down leads to `openMenu()`, which asks for the running apps
 * again, so the list is as fresh as the moment of opening. Both callbacks may be left unset, in
 * which case picking an entry only closes the menu.
 */
#include "settings/AppChooser.h"

#include "shell/FocusRing.h"
#include "shell/MenuPicker.h"
#include "shell/Styles.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace sorvin {

AppChooser::AppChooser(std::function<std::vector<RunningAppChoice>()> runningApps, QWidget *parent)
    : QWidget(parent), m_runningApps(std::move(runningApps)), m_row(new QHBoxLayout(this)),
      m_label(styledLabel(QString(), Theme::font(13), Theme::inkTertiary, this))
{
    // A button that opens a menu, to readers; before anything names it, which asks for its description.
    setAccessibleRole(this, QAccessible::ButtonMenu);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    m_row->setContentsMargins(12, 7, 12, 7);
    m_row->setSpacing(8);
    m_row->addWidget(m_label, 0, Qt::AlignVCenter);
    // The stretch takes up the spare width, which keeps the label at the left and the chevron at
    // the right edge.
    m_row->addStretch(1);
    m_row->addWidget(new SymbolView(QStringLiteral("chevron.up.chevron.down"), 10, Theme::semibold, Theme::inkTertiary, this),
                     0, Qt::AlignVCenter);
}

// Can be called after any change to the draft: label, accessible name and colour are set each
// time, while the icon tile is rebuilt only when the app id differs from the one shown last.
void AppChooser::show(const AppRuleDraft &draft)
{
    // A manual entry counts as no app here, so switching to it removes the tile.
    const QString id = draft.state() == AppRuleDraft::State::appChosen ? draft.app->id : QString();
    if (id != m_iconId || (id.isEmpty() && m_icon)) {
        delete m_icon;
        m_icon = nullptr;
        if (!id.isEmpty()) {
            m_icon = new AppIconTile(id, draft.app->name, 16, this);
            // Index 0 puts the tile before the label, which was added to the row first.
            m_row->insertWidget(0, m_icon, 0, Qt::AlignVCenter);
        }
        m_iconId = id;
    }
    m_label->setText(draft.chooserLabel());
    setAccessibleName(QStringLiteral("Add an app: ") + draft.chooserLabel());
    QPalette pal = m_label->palette();
    pal.setColor(QPalette::WindowText, draft.chooserLabelIsMuted() ? Theme::inkTertiary : Theme::ink);
    m_label->setPalette(pal);
}

QMenu *AppChooser::openMenu()
{
    // Deletion waits for the event loop because the old menu may still be handling the event that
    // led here; `m_menu` moves on to the new one at once.
    if (m_menu)
        m_menu->deleteLater();
    m_menu = new QMenu(this);
    // Without a source the list is empty, and the menu still offers manual entry.
    for (const RunningAppChoice &choice : m_runningApps ? m_runningApps() : std::vector<RunningAppChoice>{}) {
        QAction *item = m_menu->addAction(choice.name);
        if (const std::optional<QImage> icon = AppIcons::smallAppIcon(choice.id))
            item->setIcon(QIcon(QPixmap::fromImage(*icon)));
        // The choice is captured by value since the list it comes from is gone once the loop ends,
        // long before the user picks. `onChooseApp` is looked up at the pick, so it may be set
        // after the menu is built.
        connect(item, &QAction::triggered, this, [this, choice] {
            if (onChooseApp)
                onChooseApp(choice);
        });
    }
    m_menu->addSeparator();
    QAction *manual = m_menu->addAction(QStringLiteral("Enter app id manually\u2026"));
    connect(manual, &QAction::triggered, this, [this] {
        if (onEnterManually)
            onEnterManually();
    });
    // `popup` returns at once instead of waiting for a pick, so the caller gets a menu that is
    // already open.
    m_menu->popup(mapToGlobal(QPoint(0, height())));
    if (!m_menu->actions().isEmpty())
        m_menu->setActiveAction(m_menu->actions().front());  // the arrow keys go on from the first app
    return m_menu;
}

void AppChooser::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF shape(rect());
    paintMenuField(p, shape, 8);
    FocusRing::paintIfShown(p, *this, shape, 8);
}

void AppChooser::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Down) {
        openMenu();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The base class would ignore the press and let it travel to the parent; accepting it makes the
// field the start of a click that the release completes.
void AppChooser::mousePressEvent(QMouseEvent *event) { event->accept(); }

void AppChooser::mouseReleaseEvent(QMouseEvent *event)
{
    // Qt keeps sending the mouse to the pressed widget, so a release can arrive from outside it,
    // at x = -3 for instance; dragging off the field this way cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        openMenu();
}

}  // namespace sorvin
