#pragma once

#include "platform/KeySynthesizer.h"
#include "platform/MainQueue.h"

#include <functional>
#include <map>
#include <vector>

namespace sorvin::test {

// Layouts as tables of the key that types each character; records every chord posted.
class FakeKeySynthesizer final : public KeySynthesizer {
public:
    struct Chord {
        KeyCode key;
        KeyModifiers modifiers;
        bool operator==(const Chord &) const = default;
    };

    std::optional<KeyboardLayout> currentLayout() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        return layout;
    }
    std::optional<KeyCode> keyCodeTyping(const KeyboardLayout &l, char32_t character) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        ++lookups;
        const auto table = layouts.find(l.id);
        if (table == layouts.end())
            return std::nullopt;
        const auto key = table->second.find(character);
        return key == table->second.end() ? std::nullopt : std::optional<KeyCode>(key->second);
    }
    std::optional<KeyCode> keyCodeOf(const KeyboardLayout &l, NamedKey key) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        if (!layouts.count(l.id))
            return std::nullopt;
        const auto found = namedKeys.find(key);
        return found == namedKeys.end() ? std::nullopt : std::optional<KeyCode>(found->second);
    }
    Task<Status> prepare() override
    {
        SORVIN_MAIN_THREAD_ONLY();
        ++prepared;
        if (onPrepare)
            onPrepare();
        if (refusal)
            co_return *refusal;
        co_return Status{};
    }
    DeliveryStatus postKeyChord(KeyCode key, KeyModifiers modifiers) override
    {
        SORVIN_MAIN_THREAD_ONLY();
        if (failPosting)
            return DeliveryFailure::of(DeliveryFailure::Kind::refused, QStringLiteral("the test refuses the keys"));
        posted.push_back({key, modifiers});
        if (onPost)
            onPost();
        return DeliveryStatus::done();
    }

    std::optional<KeyboardLayout> layout = KeyboardLayout{QStringLiteral("us")};
    std::map<QString, std::map<char32_t, KeyCode>> layouts{{QStringLiteral("us"), {{U'v', 55}}}};
    std::map<NamedKey, KeyCode> namedKeys{{NamedKey::insert, 118}};
    bool failPosting = false;
    std::optional<Error> refusal;  // what `prepare` fails with (a desktop that said no)
    std::function<void()> onPrepare;  // e.g. the desktop's consent dialog taking the focus
    int prepared = 0;
    int lookups = 0;
    std::vector<Chord> posted;
    std::function<void()> onPost;  // the target app reacting to the chord
};

}  // namespace sorvin::test
