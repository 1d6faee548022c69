#pragma once

#include "settings/CleanupBackendModel.h"

#include <QWidget>

#include <functional>

namespace sorvin {

class SymbolView;
class WrappedText;

// One back end on the Model tab: a radio mark, the title over its wrapped subtitle, and empty
// room to the trailing edge, all of which takes the click. A back end that cannot run here is
// drawn faint and takes no click.
class BackendOptionRow : public QWidget {
public:
    explicit BackendOptionRow(QWidget *parent = nullptr);

    std::function<void()> onChoose;

    void setOption(const CleanupBackendOption &option);
    const CleanupBackendOption &option() const { return m_option; }
    SymbolView *radioMark() const { return m_radio; }
    WrappedText *titleText() const { return m_title; }
    WrappedText *subtitleText() const { return m_subtitle; }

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
