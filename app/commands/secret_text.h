#pragma once

// An API key on its way through a command. The page sends it, the keyring gives it
// back; either way the bytes are overwritten when the command is done with them, so
// that a key does not linger in freed memory for a crash dump or a later read to find.

#include <string>
#include <string_view>
#include <strings.h>

namespace tobrin::app::commands {

// Overwrites the characters of `text` in place; the compiler may not drop the writes.
inline void wipe_text(std::string& text)
{
    if (!text.empty())
        ::explicit_bzero(text.data(), text.size());
    text.clear();
}

// Owns one copy of a secret and wipes it when it goes. The source of the copy is wiped
// at once: moving a short string would leave its characters in the source's buffer.
class SecretText {
public:
    explicit SecretText(std::string& source)
        : m_text(source)
    {
        wipe_text(source);
    }
    ~SecretText() { wipe_text(m_text); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    std::string_view view() const { return m_text; }

private:
    std::string m_text;
};

} // namespace tobrin::app::commands
