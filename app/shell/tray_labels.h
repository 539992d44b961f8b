#pragma once

// The tray's 15 texts in the user's language. They come from the "tray" section of
// the page's language catalogs, which the build compiles into the program (only that
// section of each catalog present at build time).

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tobrin::app {

// In the order of the members of every catalog's "tray" section.
struct Labels {
    std::string idle;
    std::string listening;
    std::string transcribing;
    std::string error;
    std::string start;
    std::string stop;
    std::string paste_last;
    std::string model;
    std::string gemini;
    std::string none;
    std::string open;
    std::string updates;
    std::string quit;
    // The idle status line when the selected model cannot be used yet.
    std::string model_missing;
    std::string model_downloading;
    std::string model_damaged;
    bool operator==(const Labels&) const = default;
};

// The 26 catalog codes, "en" first.
std::span<const std::string_view> catalog_codes();

// One of the 26 codes for a language tag ("pt_BR", "zh-Hant-HK", "iw"): "zh-TW" for
// Chinese tags naming Taiwan, Hong Kong, Macao or the traditional script, else the
// two-letter primary subtag when a catalog has that code, else "en".
std::string_view match_locale(std::string_view tag);

// The tray section of one catalog as the build stored it: an object whose "tray"
// member, given once, holds the 15 texts, each given once as a string. Other members
// are skipped. None for anything else.
std::optional<Labels> parse_tray_labels(std::string_view locale_file);

// The labels of catalog `code` (matched exactly: "zh-TW", not "zh-tw"); none when the
// code is not a catalog code, the build had no such catalog, or its section is damaged.
std::optional<Labels> load_tray_labels(std::string_view code);

// The first language of the user's interface, from LANGUAGE, LC_ALL, LC_MESSAGES and
// LANG in that order ("de_DE.UTF-8" gives "de_DE"); empty for none, "C" and "POSIX".
std::string system_ui_language();

// Remembers the labels of one language, so that the tray's frequent refreshes read a
// catalog only when the language changes.
class TrayLabelCache {
public:
    using Loader = std::function<std::optional<Labels>(std::string_view code)>;
    explicit TrayLabelCache(Loader load = load_tray_labels)
        : m_load(std::move(load))
    {
    }

    // The labels for `tag`: its catalog's, else English, else 15 empty texts. The
    // cache is keyed by the matched code even when the texts came from a fallback,
    // so a damaged catalog is not read again until the language changes.
    Labels labels_for(std::string_view tag);

private:
    Loader m_load;
    std::mutex m_mutex;
    std::string m_code;
    std::optional<Labels> m_labels;
};

} // namespace tobrin::app
