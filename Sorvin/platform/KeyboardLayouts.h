#pragma once

// The keyboard layouts the user can switch between.

namespace sorvin {

class KeyboardLayouts {
public:
    virtual ~KeyboardLayouts() = default;

    // Number of layouts the user can select; 1 when it cannot be read.
    virtual int selectableLayoutCount() const = 0;
};

}  // namespace sorvin
