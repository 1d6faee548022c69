#pragma once

#include "dictation/AppSettings.h"
#include "dictation/ToneCategory.h"

#include "shell/MenuPicker.h"

#include <functional>
#include <optional>

namespace sorvin {

// The tone menu of a rule: the seven tones in their order.
class TonePicker : public MenuPicker {
public:
    explicit TonePicker(QWidget *parent = nullptr);

    std::function<void(ToneCategory)> onChoose;  // the user's choices only

    void setTone(ToneCategory tone);  // says nothing to onChoose
    ToneCategory tone() const;
};

// The level menu of a rule: "Default (…)" after the Level tab's level, then the three levels.
class LevelPicker : public MenuPicker {
public:
    explicit LevelPicker(CleanupLevel globalLevel, QWidget *parent = nullptr);

    std::function<void(std::optional<CleanupLevel>)> onChoose;  // none: the Level tab's level

    void setGlobalLevel(CleanupLevel level);
    void setLevel(std::optional<CleanupLevel> level);
    std::optional<CleanupLevel> level() const;
};

// A column of a rule: its label in small capitals over its menu.
QWidget *overrideColumn(const QString &label, QWidget *menu, QWidget *parent);

}  // namespace sorvin
