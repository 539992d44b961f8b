#pragma once

// The stored words of the settings enumerations, in member order: the word of a
// member is found by its position, and a word read back gives that position.

#include "tobrin-store/settings.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tobrin::store {

template<class E>
struct EnumWords;

#define TOBRIN_ENUM_WORDS(Type, ...) \
    template<> \
    struct EnumWords<Type> { \
        static constexpr std::string_view list[] = { __VA_ARGS__ }; \
    };

TOBRIN_ENUM_WORDS(ActivationMode, "hold_lock", "toggle", "hold_only")
TOBRIN_ENUM_WORDS(OtherAudio, "keep_playing", "pause_media", "mute")
TOBRIN_ENUM_WORDS(EngineMode, "local", "gemini")
TOBRIN_ENUM_WORDS(ChineseScript, "simplified", "traditional", "traditional_taiwan", "traditional_hong_kong")
TOBRIN_ENUM_WORDS(InsertMode, "paste", "type", "copy_only")
TOBRIN_ENUM_WORDS(AutoSubmit, "enter", "ctrl_enter", "shift_enter")
TOBRIN_ENUM_WORDS(PasteKey, "ctrl_v", "shift_insert", "ctrl_shift_v")
TOBRIN_ENUM_WORDS(OverlayPosition, "bottom_center", "top_center", "hidden")
TOBRIN_ENUM_WORDS(OverlayStyle, "full", "compact")
TOBRIN_ENUM_WORDS(Theme, "system", "light", "dark")
TOBRIN_ENUM_WORDS(CleanupProvider, "gemini", "open_ai", "anthropic", "open_ai_compatible")

#undef TOBRIN_ENUM_WORDS

template<class E>
constexpr std::string_view enum_word(E member)
{
    return EnumWords<E>::list[static_cast<std::size_t>(member)];
}

// Byte-for-byte: case counts, nothing is trimmed.
template<class E>
constexpr std::optional<E> enum_from_word(std::string_view word)
{
    for (std::size_t i = 0; i < std::size(EnumWords<E>::list); ++i)
        if (EnumWords<E>::list[i] == word)
            return static_cast<E>(i);
    return std::nullopt;
}

} // namespace tobrin::store
