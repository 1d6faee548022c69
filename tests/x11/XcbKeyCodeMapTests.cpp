// What the key-code map makes of keys on a real server's keymap, as the dictation-key recorder
// reads it: right Alt is a candidate while it is Alt, and a key that types characters while the
// layout makes it AltGr.

#include "X11TestRig.h"

#include "platform/linux/x11/XcbKeyCodeMap.h"

using namespace sorvin;
using namespace sorvin::test;

TEST(RealKeyCodeMap, RightAltIsACandidateUntilTheLayoutMakesItAltGr)
{
    XvfbSession &xvfb = sharedXvfb();
    SORVIN_REQUIRE_XVFB(xvfb);
    XTestKeyboard keyboard(xvfb.display());
    ASSERT_TRUE(keyboard.ok());
    const std::uint8_t code = keyboard.keycode(sym::altR);
    ASSERT_NE(code, 0);

    XcbKeyCodeMap keys(xvfb.display());
    EXPECT_EQ(keys.identify(code), (IdentifiedKey{IdentifiedKey::Role::dictationCandidate, ModifierKey::rightAlt}));

    constexpr unsigned isoLevel3Shift = 0xfe03;  // what layouts with AltGr put on that key
    keyboard.remap(code, isoLevel3Shift);
    const bool followed = spinUntil([&] { return keys.identify(code).role == IdentifiedKey::Role::characterShift; });
    keyboard.remap(code, sym::altR);
    EXPECT_TRUE(followed) << "the map never saw the key become AltGr";
}
