#pragma once

#include "settings/SidebarModel.h"
#include "shell/AccessibleControl.h"

#include <QAbstractButton>

#include <QLabel>

namespace sorvin {

class SymbolView;

// One row of the sidebar: the pane's symbol and title, and a badge when there is a number to
// show. The active row lies on a white rounded plate; the whole plate is the click target.
// Readers get a radio button of the sidebar's seven, the active row checked (and selected):
// Orca says a push button's name and role only, so "selected" on a button never reached the user.
class SidebarItem : public QAbstractButton, public AccessibleControl {
public:
    explicit SidebarItem(const SidebarRow &row, QWidget *parent = nullptr);

    void setRow(const SidebarRow &row);
    const SidebarRow &row() const { return m_row; }
    QWidget *badge() const { return m_badge; }  // hidden without a number

    QAccessible::Role accessibleRole() const override { return QAccessible::RadioButton; }
    void addAccessibleState(QAccessible::State &state) const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *event) override;  // Return opens the pane as Space does

private:
    SidebarRow m_row;
    SymbolView *m_symbol;
    QLabel *m_title;
    QLabel *m_badge;
};

}  // namespace sorvin
