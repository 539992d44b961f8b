#pragma once

// Naming the language of a transcribed text among the languages the user speaks.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tobrin::engine {

// The languages the identifier can name, in this fixed order; the order is also the
// order of the allowed list built from the user's languages.
inline constexpr std::array<std::string_view, 70> kIdentifiableLanguages = {
    "eo", "en", "ru", "zh", "es", "pt", "it", "bn", "fr", "de", "uk", "ka", "ar", "hi", "ja", "he", "yi", "pl",
    "am", "jv", "ko", "nb", "da", "sv", "fi", "tr", "nl", "hu", "cs", "el", "bg", "be", "mr", "kn", "ro", "sl",
    "hr", "sr", "mk", "lt", "lv", "et", "ta", "vi", "ur", "th", "gu", "uz", "pa", "az", "id", "te", "fa", "ml",
    "or", "my", "ne", "si", "km", "tk", "ak", "zu", "sn", "af", "la", "sk", "ca", "tl", "hy", "cy",
};

// Below this confidence an identification names no language.
inline constexpr double kMinLanguageConfidence = 0.3;

struct LanguageGuess {
    std::string_view code;     // one of kIdentifiableLanguages
    double confidence { 0.0 }; // 0 to 1
};

// A statistical identifier. Implementations are safe to call from several threads.
class LanguageIdentifier {
public:
    virtual ~LanguageIdentifier() = default;

    // The most likely language of `text` among `allowed` (codes of
    // kIdentifiableLanguages, in that order), or among all of them when `allowed` is
    // empty; none when nothing fits.
    virtual std::optional<LanguageGuess> identify(std::string_view text,
                                                  std::span<const std::string_view> allowed) const = 0;
};

// The identifier of the program: Compact Language Detector 2.
const LanguageIdentifier& default_language_identifier();

// The number of letters of `text`: ASCII letters and alphabetic characters from
// U+00AA upwards.
std::size_t letter_count(std::string_view text);

// The language of `text` among `spoken_languages` (the user's codes; entries that are
// not exactly one of the two-letter codes above are ignored, and when none is left
// every language may be answered). One allowed language is answered without asking
// the identifier when the text has more than 2 letters.
std::optional<std::string> detect_text_language(std::string_view text, std::span<const std::string> spoken_languages);
std::optional<std::string> detect_text_language(std::string_view text, std::span<const std::string> spoken_languages,
                                                const LanguageIdentifier&);

} // namespace tobrin::engine
