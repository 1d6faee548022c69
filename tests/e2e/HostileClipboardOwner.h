#pragma once

// What the hostile clipboard owner (HostileClipboardOwner.cpp) offers, for the tests to compare
// with what they read back.

#include <string>
#include <utility>
#include <vector>

namespace sorvin::test::hostile_owner {

// The "normal" owner's targets: text in its toolkit's types, markup, and binary data with every
// byte value.
inline std::vector<std::pair<std::string, std::string>> normalContents()
{
    std::string binary;
    for (int i = 0; i < 256; ++i)
        binary.push_back(char(i));
    return {{"UTF8_STRING", "Grüße, 世界 — the user's own"},
            {"text/plain;charset=utf-8", "Grüße, 世界 — the user's own"},
            {"text/html", "<b>Grüße</b>"},
            {"image/png", "\x89PNG\r\n\x1a\n" + binary},
            {"application/x-sorvin-binary", binary}};
}

// The "big" owner's text: `bytes` of a repeating pattern.
inline std::string bigText(std::size_t bytes)
{
    static const std::string pattern = "0123456789abcdef";
    std::string text;
    text.reserve(bytes);
    while (text.size() < bytes)
        text += pattern;
    text.resize(bytes);
    return text;
}

// The "slow" owner's text, each answer sent `slowMs` after the request.
inline const char *slowText() { return "slow to come, but whole"; }
constexpr int slowMs = 800;

}  // namespace sorvin::test::hostile_owner
