/*
 * Turns a language tag into the tray's texts. The tag, taken by the caller from the settings or
 * from the environment, is matched to a catalog code, the compiled-in catalog with that code is
 * parsed, and the result is kept until another code is asked for. Parsing is all or nothing, so a
 * catalog yields a full set of texts or none, and the cache then falls back to English.
 */
#include "app/shell/tray_labels.h"

#include "app/shell/tray_catalogs.h"
#include "tobrin-base/ascii_case.h"
#include "tobrin-base/json_reader.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tobrin::app {

namespace {

constexpr std::array<std::string_view, 26> kCodes { "en", "ar", "bg", "ca", "cs", "da", "de", "es",   "fr",
                                                    "he", "hi", "id", "it", "ja", "ko", "ne", "nl",   "pl",
                                                    "pt", "ru", "sv", "tr", "uk", "vi", "zh", "zh-TW" };

bool is_catalog_code(std::string_view code)
{
    return std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end();
}

} // namespace

std::span<const std::string_view> catalog_codes()
{
    return kCodes;
}

std::string_view match_locale(std::string_view tag)
{
    // The copy is folded to lower case with hyphens, so that "pt_BR" becomes "pt-br" and its
    // primary part "pt" can be compared with the codes.
    std::string folded(tag);
    for (char& c : folded) {
        if (c == '_')
            c = '-';
        else
            c = base::to_ascii_lowercase(c);
    }
    if (folded.size() >= 2 && folded.starts_with("zh")) {
        // "zh-Hant-HK" folds to "zh-hant-hk" and matches at "-hk"; "zh_CN" contains none of these
        // and gives "zh".
        for (std::string_view region : { "-tw", "-hk", "-mo", "-hant" })
            if (folded.find(region) != std::string::npos)
                return "zh-TW";
        return "zh";
    }
    std::string_view primary = std::string_view(folded).substr(0, folded.find('-'));
    if (primary.size() == 2) {
        if (primary == "iw")
            return "he";
        // Returns the table's own view, not one into folded, which dies with this call. The cache
        // relies on the result outliving the match.
        for (std::string_view code : kCodes)
            if (code.size() == 2 && code == primary)
                return code;
    }
    return "en";
}

std::optional<Labels> parse_tray_labels(std::string_view locale_file)
{
    auto parsed = base::read_json(locale_file, { .duplicate_keys = base::DuplicateKeys::Refuse,
                                                 .byte_order_mark = base::ByteOrderMark::Refuse,
                                                 .max_depth = 64 });
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto tray = parsed->find("tray");
    if (tray == parsed->end() || !tray->is_object())
        return std::nullopt;
    Labels labels;
    const std::pair<std::string_view, std::string*> members[] = {
        { "idle", &labels.idle },
        { "listening", &labels.listening },
        { "transcribing", &labels.transcribing },
        { "error", &labels.error },
        { "start", &labels.start },
        { "stop", &labels.stop },
        { "pasteLast", &labels.paste_last },
        { "model", &labels.model },
        { "gemini", &labels.gemini },
        { "none", &labels.none },
        { "open", &labels.open },
        { "updates", &labels.updates },
        { "quit", &labels.quit },
        { "modelMissing", &labels.model_missing },
        { "modelDownloading", &labels.model_downloading },
        { "modelDamaged", &labels.model_damaged },
    };
    // One missing or non-string member rejects the whole section, so a half-translated menu cannot
    // appear.
    for (const auto& [key, field] : members) {
        auto value = tray->find(key);
        if (value == tray->end() || !value->is_string())
            return std::nullopt;
        *field = value->get<std::string>();
    }
    return labels;
}

std::optional<Labels> load_tray_labels(std::string_view code)
{
    if (!is_catalog_code(code))
        return std::nullopt;
    for (const auto& catalog : tray_catalogs())
        if (catalog.code == code)
            return parse_tray_labels(catalog.text);
    return std::nullopt;
}

std::string system_ui_language()
{
    for (const char* variable : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            continue;
        std::string_view text(value);
        // LANGUAGE is a priority list; the others a single locale name.
        text = text.substr(0, text.find(':'));
        // Drops the encoding and the modifier: "de_DE@euro" gives "de_DE". A value such as ":en"
        // is already empty by now, and the next variable is tried.
        text = text.substr(0, text.find_first_of(".@"));
        if (text.empty())
            continue;
        // Ends the search: a later variable is not consulted once an earlier one says "C".
        if (text == "C" || text == "POSIX")
            return {};
        return std::string(text);
    }
    return {};
}

Labels TrayLabelCache::labels_for(std::string_view tag)
{
    std::string_view code = match_locale(tag);
    // Held during the load as well, so that two callers cannot load at the same time or see a code
    // paired with the texts of another.
    std::lock_guard lock(m_mutex);
    if (m_labels && m_code == code)
        return *m_labels;
    auto labels = m_load(code);
    // English is not tried a second time when it was the one that failed.
    if (!labels && code != "en")
        labels = m_load("en");
    m_code = code;
    m_labels = labels.value_or(Labels {});
    return *m_labels;
}

} // namespace tobrin::app
