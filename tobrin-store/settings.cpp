/*
 * Gives each settings enumeration its stored word and hands out default or copied settings
 * records. The argument's type picks the to_word overload, and each one forwards to the enum_word
 * template or overload set, so a new enumeration needs its own overload here.
 */
#include "tobrin-store/settings.h"

#include "tobrin-store/enum_words.h"

namespace tobrin::store {

std::string_view to_word(ActivationMode value)
{
    return enum_word(value);
}
std::string_view to_word(OtherAudio value)
{
    return enum_word(value);
}
std::string_view to_word(EngineMode value)
{
    return enum_word(value);
}
std::string_view to_word(ChineseScript value)
{
    return enum_word(value);
}
std::string_view to_word(InsertMode value)
{
    return enum_word(value);
}
std::string_view to_word(AutoSubmit value)
{
    return enum_word(value);
}
std::string_view to_word(PasteKey value)
{
    return enum_word(value);
}
std::string_view to_word(OverlayPosition value)
{
    return enum_word(value);
}
std::string_view to_word(OverlayStyle value)
{
    return enum_word(value);
}
std::string_view to_word(Theme value)
{
    return enum_word(value);
}
std::string_view to_word(CleanupProvider value)
{
    return enum_word(value);
}

Settings default_settings()
{
    // The defaults are the member initialisers in settings.h, such as a hold delay of 600 ms;
    // change them there.
    return Settings {};
}

// The record holds values only (no pointers, no shared buffers), so a copy is deep.
Settings clone_settings(const Settings& settings)
{
    // A pointer or shared member added to any nested record would let changes to the copy reach
    // the source.
    return settings;
}

} // namespace tobrin::store
