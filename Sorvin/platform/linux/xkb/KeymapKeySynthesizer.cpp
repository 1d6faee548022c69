/*
 * Finds the key codes that give a character, a named key or a set of modifiers in the keymap held
 * by m_keymap. currentLayout reloads it and returns its id; callers hand that layout back, and a
 * lookup for a layout that is no longer current gives nothing.
 */
#include "platform/linux/xkb/KeymapKeySynthesizer.h"

#include "platform/MainQueue.h"

#include <xkbcommon/xkbcommon.h>

namespace sorvin {

std::optional<KeyboardLayout> KeymapKeySynthesizer::currentLayout()
{
    SORVIN_MAIN_THREAD_ONLY();
    if (!m_keymap.reload())
        return std::nullopt;
    return KeyboardLayout{m_keymap.layoutId()};
}

std::optional<KeyCode> KeymapKeySynthesizer::keyForSymOn(const KeyboardLayout &layout, std::uint32_t keysym)
{
    if ((!m_keymap.isLoaded() || layout.id != m_keymap.layoutId()) && !m_keymap.reload())
        return std::nullopt;
    // Compared again because the reload may have brought in yet another layout, whose codes would
    // type something else.
    if (layout.id != m_keymap.layoutId() || keysym == XKB_KEY_NoSymbol)
        return std::nullopt;
    const std::optional<std::uint32_t> code = m_keymap.keyGiving(keysym);
    if (!code || *code > 0xffff)
        return std::nullopt;
    return KeyCode(*code);
}

std::optional<KeyCode> KeymapKeySynthesizer::keyCodeTyping(const KeyboardLayout &layout, char32_t character)
{
    SORVIN_MAIN_THREAD_ONLY();
    return keyForSymOn(layout, xkb_utf32_to_keysym(character));
}

std::optional<KeyCode> KeymapKeySynthesizer::keyCodeOf(const KeyboardLayout &layout, NamedKey key)
{
    SORVIN_MAIN_THREAD_ONLY();
    switch (key) {
    case NamedKey::insert:
        return keyForSymOn(layout, XKB_KEY_Insert);
    }
    return std::nullopt;
}

std::optional<std::vector<KeyCode>> KeymapKeySynthesizer::modifierKeys(KeyModifiers modifiers)
{
    SORVIN_MAIN_THREAD_ONLY();
    // No layout is passed in, so whichever keymap is loaded is used, and it is reloaded only when
    // there is none.
    if (!m_keymap.isLoaded() && !m_keymap.reload())
        return std::nullopt;
    const std::pair<KeyModifier, xkb_keysym_t> modifierSyms[] = {
        {KeyModifier::control, XKB_KEY_Control_L},
        {KeyModifier::shift, XKB_KEY_Shift_L},
        {KeyModifier::alt, XKB_KEY_Alt_L},
        {KeyModifier::super, XKB_KEY_Super_L},
    };
    std::vector<KeyCode> held;
    for (const auto &[bit, sym] : modifierSyms) {
        if (!(modifiers & unsigned(bit)))
            continue;
        const std::optional<std::uint32_t> code = m_keymap.keyGiving(sym);
        // One missing modifier fails the whole request, as a partial set would press a different
        // shortcut. No modifiers at all gives an empty list instead.
        if (!code)
            return std::nullopt;
        held.push_back(KeyCode(*code));
    }
    return held;
}

}  // namespace sorvin
