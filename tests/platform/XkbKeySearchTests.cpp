// test-libs: sorvin_platform sorvin_platform_linux PkgConfig::LINUXDEPS
#include "platform/linux/xkb/XkbKeySearch.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace sorvin;

namespace {

// X key codes (evdev + 8) of the keys the table expects.
constexpr xkb_keycode_t kControlLeft = 37;
constexpr xkb_keycode_t kShiftLeft = 50;
constexpr xkb_keycode_t kVKey = 55;     // the V key of a PC keyboard
constexpr xkb_keycode_t kPeriodKey = 60; // where Dvorak puts "v"

struct Keymap {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context{xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap{nullptr, xkb_keymap_unref};

    Keymap(const char *layout, const char *variant)
    {
        const xkb_rule_names names{"evdev", "pc105", layout, variant, nullptr};
        keymap.reset(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }
};

}  // namespace

// The paste chord is found on the layouts users type on, from keymaps the compositor or the X
// server would hand over; no display needed.
TEST(XkbKeySearch, FindsCtrlAndVOnEachLayout)
{
    struct Case {
        const char *layout;
        const char *variant;
        xkb_layout_index_t activeGroup;
        std::optional<xkb_keycode_t> v;
    };
    const Case cases[] = {
        {"us", "", 0, kVKey},
        {"de", "", 0, kVKey},
        {"fr", "", 0, kVKey},
        {"us", "dvorak", 0, kPeriodKey},
        // Russian typing, a Latin group beside it: the Latin group's "v" pastes.
        {"ru,us", ",", 0, kVKey},
        {"us,ru", ",", 1, kVKey},
        {"ru,us(dvorak)", ",", 0, kPeriodKey},
        // No group has a Latin "v": nothing, never a key that types something else.
        {"ru", "", 0, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.layout) + "(" + c.variant + ") group " + std::to_string(c.activeGroup));
        Keymap keymap(c.layout, c.variant);
        ASSERT_TRUE(keymap.keymap);
        EXPECT_EQ(findKeyGiving(keymap.keymap.get(), c.activeGroup, XKB_KEY_v), c.v);
        // The modifier keys exist on one group only and serve every group.
        EXPECT_EQ(findKeyGiving(keymap.keymap.get(), c.activeGroup, XKB_KEY_Control_L), kControlLeft);
        EXPECT_EQ(findKeyGiving(keymap.keymap.get(), c.activeGroup, XKB_KEY_Shift_L), kShiftLeft);
    }
}

// A character of the active group wins over the same character elsewhere: on `fr,us` the "a"
// of AZERTY (where QWERTY has "q") is the one pressed.
TEST(XkbKeySearch, PrefersTheActiveGroup)
{
    Keymap keymap("fr,us", ",");
    ASSERT_TRUE(keymap.keymap);
    constexpr xkb_keycode_t kQKey = 24, kAKey = 38;
    EXPECT_EQ(findKeyGiving(keymap.keymap.get(), 0, XKB_KEY_a), kQKey);
    EXPECT_EQ(findKeyGiving(keymap.keymap.get(), 1, XKB_KEY_a), kAKey);
    EXPECT_EQ(findKeyGiving(nullptr, 0, XKB_KEY_v), std::nullopt);
    EXPECT_EQ(findKeyGiving(keymap.keymap.get(), 0, XKB_KEY_NoSymbol), std::nullopt);
}
