#pragma once

#include "shell/Theme.h"
#include "shell/WrappedText.h"

namespace sorvin {

// The small explanation under a setting or a card: 12 px, 2 px between lines, never cut off.
class CaptionText : public WrappedText {
public:
    explicit CaptionText(const QString &text, const QColor &color = Theme::inkFaint, QWidget *parent = nullptr)
        : WrappedText(text, Theme::font(12), color, 2, parent)
    {
    }
};

}  // namespace sorvin
