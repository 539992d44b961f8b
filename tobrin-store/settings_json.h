#pragma once

#include "tobrin-store/settings.h"

#include <string>

namespace tobrin::store {

// The exact text of settings.json: pretty printed with two spaces per level, every key
// in field order, none left out (an absent value is null), enumerations as their words,
// no line feed after the closing brace. `sound_volume` is the shortest decimal that
// reads back as the same 32-bit value, always with a fraction or an exponent ("1.0",
// "0.5", "1e-7"), and null when it is not finite. Texts keep every character but the
// ones JSON requires to be escaped; bytes that are not UTF-8 become U+FFFD, so the file
// always reads back (save_settings refuses such a record before it gets here).
std::string write_settings_json(const Settings&);

// The same text, and whether a text of the record had to be mended to U+FFFD.
struct SettingsText {
    std::string text;
    bool replaced_invalid_utf8 { false };
};
SettingsText render_settings_json(const Settings&);

} // namespace tobrin::store
