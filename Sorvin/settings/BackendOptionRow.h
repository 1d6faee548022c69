#pragma once

#include "settings/CleanupBackendModel.h"
#include "shell/AccessibleControl.h"

#include <QWidget>

#include <functional>

namespace sorvin {

class SymbolView;
class WrappedText;

// One back end on the Model tab: a radio mark, the title over its wrapped subtitle, and empty
// room to the trailing edge, all of which takes the click. A back end that cannot run here is
// drawn faint, takes no click and is no focus stop. Readers get a radio button, checked while
// chosen and unavailable where it cannot run.
class BackendOptionRow : public QWidget, public AccessibleControl {
public:
    explicit BackendOptionRow(QWidget *parent = nullptr);

    std::function<void()> onChoose;

    void setOption(const CleanupBackendOption &option);
    const CleanupBackendOption &option() const { return m_option; }
    SymbolView *radioMark() const { return m_radio; }
    WrappedText *titleText() const { return m_title; }
    WrappedText *subtitleText() const { return m_subtitle; }

    QAccessible::Role accessibleRole() const override { return QAccessible::RadioButton; }
    void addAccessibleState(QAccessible::State &state) const override;
    bool hasAccessiblePress() const override { return m_option.isAvailable; }
    void accessiblePress() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;  // Space or Return choose it, as a click does
    void paintEvent(QPaintEvent *) override;        // the focus ring; the parts draw themselves
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    CleanupBackendOption m_option;
    SymbolView *m_radio;
    WrappedText *m_title;
    WrappedText *m_subtitle;
};

}  // namespace sorvin
