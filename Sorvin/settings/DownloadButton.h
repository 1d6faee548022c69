#pragma once

#include "shell/Styles.h"

namespace sorvin {

// The dark button that starts a model download: the "arrow.down.to.line" symbol, 6 px, then the
// title, in the dark button's look.
class DownloadButton : public DarkButton {
public:
    explicit DownloadButton(const QString &title, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
};

}  // namespace sorvin
