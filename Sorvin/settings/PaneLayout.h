#pragma once

#include <QVBoxLayout>

namespace sorvin {

// A vertical stack on `owner` with the given insets and spacing: most of a pane's pieces.
inline QVBoxLayout *stackOn(QWidget *owner, QMargins insets = {}, int spacing = 0)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(insets);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace sorvin
