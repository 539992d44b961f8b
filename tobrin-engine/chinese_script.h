#pragma once

// Rewriting Chinese text into the script the user chose.

#include <string>
#include <string_view>

namespace tobrin::engine {

enum class ChineseScript {
    Simplified,          // traditional to simplified
    Traditional,         // simplified to traditional
    TraditionalTaiwan,   // simplified to traditional, Taiwan standard and phrases
    TraditionalHongKong, // simplified to traditional, Hong Kong variant
};

// The OpenCC configuration of a script's conversion ("t2s.json" and so on).
std::string_view chinese_script_config(ChineseScript);

// `text` in the script. Each script's converter is built on its first use and shared
// by every thread afterwards; a converter that cannot be built is not retried and its
// script leaves texts unchanged. Safe to call from several threads.
std::string convert_chinese_script(std::string_view text, ChineseScript);

} // namespace tobrin::engine
