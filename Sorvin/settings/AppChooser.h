#pragma once

#include "settings/AppRuleDraft.h"

#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QMenu;

namespace sorvin {

// The add section's app chooser: a full-width white field with the chosen app's icon and name
// (or what to do), and a chevron; a click opens the running apps, a divider and manual entry.
class AppChooser : public QWidget {
public:
    // `runningApps` is asked each time the menu opens.
    explicit AppChooser(std::function<std::vector<RunningAppChoice>()> runningApps, QWidget *parent = nullptr);

    std::function<void(const RunningAppChoice &)> onChooseApp;
    std::function<void()> onEnterManually;

    void show(const AppRuleDraft &draft);
    QLabel *label() const { return m_label; }
    QWidget *iconTile() const { return m_icon; }  // null without a chosen app
    // Builds the menu afresh and opens it under the field.
    QMenu *openMenu();
    QMenu *menu() const { return m_menu; }

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *event) override;  // Space, Return or Down open the menu
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<std::vector<RunningAppChoice>()> m_runningApps;
    QHBoxLayout *m_row;
    QWidget *m_icon = nullptr;
    QString m_iconId;
    QLabel *m_label;
    QMenu *m_menu = nullptr;
};

}  // namespace sorvin
