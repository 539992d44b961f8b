#include "tobrin-engine/language_id.h"

#include "tobrin-base/utf8.h"
#include "tobrin-engine/cld2_library.h"
#include "tobrin-engine/text_chars.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace tobrin::engine {

namespace {

constexpr std::size_t kMinLetters = 3;

// CLD2 still uses a few withdrawn or wider codes for languages of our list.
std::string_view our_code(std::string_view cld2_code)
{
    if (cld2_code == "iw")
        return "he";
    if (cld2_code == "no")
        return "nb";
    if (cld2_code == "jw")
        return "jv";
    if (cld2_code == "zh-Hant")
        return "zh";
    if (cld2_code == "tw") // Twi, the main written form of Akan
        return "ak";
    return cld2_code;
}

std::string_view cld2_code(std::string_view code)
{
    if (code == "he")
        return "iw";
    if (code == "nb")
        return "no";
    if (code == "jv")
        return "jw";
    return code;
}

bool is_identifiable(std::string_view code)
{
    return std::ranges::find(kIdentifiableLanguages, code) != kIdentifiableLanguages.end();
}

// CLD2 refuses a whole text over one bad byte and reads it as HTML unless told
// otherwise; it gets a copy where every ill-formed byte sequence and every character
// it does not accept as text is a space.
std::string clean_for_cld2(std::string_view text)
{
    std::string out;
    out.reserve(std::min<std::size_t>(text.size(), INT_MAX));
    for (std::size_t pos = 0; pos < text.size() && out.size() < INT_MAX - 4;) {
        const char32_t c = base::next_code_point(text, pos);
        const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
        const bool noncharacter = (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        if (c == base::kIllFormed || control || noncharacter || surrogate)
            out.push_back(' ');
        else
            base::append_utf8(out, c);
    }
    return out;
}

class Cld2Identifier final : public LanguageIdentifier {
public:
    std::optional<LanguageGuess> identify(std::string_view text,
                                          std::span<const std::string_view> allowed) const override
    {
        auto cld2 = cld2_library();
        if (!cld2)
            return std::nullopt; // logged once by the library's opening
        const std::string clean = clean_for_cld2(text);

        // A restriction is passed as CLD2's language hint, so that among near answers
        // it leans to the user's languages; the answer is still checked against it.
        std::string hint;
        for (std::string_view code : allowed) {
            if (!hint.empty())
                hint.push_back(',');
            hint.append(cld2_code(code));
        }
        CLD2::CLDHints hints { allowed.empty() ? nullptr : hint.c_str(), nullptr, CLD2::UNKNOWN_ENCODING,
                               CLD2::UNKNOWN_LANGUAGE };

        CLD2::Language languages[3];
        int percents[3] = {};
        double scores[3] = {};
        int text_bytes = 0;
        bool reliable = false;
        int valid_prefix = 0;
        (*cld2)->detect(clean.data(), static_cast<int>(clean.size()), true, &hints, 0, languages, percents, scores,
                        nullptr, &text_bytes, &reliable, &valid_prefix);

        // The best of CLD2's top three answers that we may give. Its confidence is the
        // share of the text CLD2 gives that language, halved when CLD2 itself does
        // not call the result reliable.
        for (int i = 0; i < 3; ++i) {
            if (languages[i] == CLD2::UNKNOWN_LANGUAGE || percents[i] <= 0)
                continue;
            const std::string_view code = our_code((*cld2)->language_code(languages[i]));
            const bool fits = allowed.empty() ? is_identifiable(code)
                                              : std::ranges::find(allowed, code) != allowed.end();
            if (!fits)
                continue;
            double confidence = std::clamp(percents[i] / 100.0, 0.0, 1.0);
            if (!reliable)
                confidence /= 2.0;
            const auto known = std::ranges::find(kIdentifiableLanguages, code);
            return LanguageGuess { *known, confidence };
        }
        return std::nullopt;
    }
};

} // namespace

const LanguageIdentifier& default_language_identifier()
{
    static const Cld2Identifier identifier;
    return identifier;
}

std::size_t letter_count(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size();)
        if (text::is_letter(base::next_code_point(text, pos)))
            ++count;
    return count;
}

std::optional<std::string> detect_text_language(std::string_view text, std::span<const std::string> spoken_languages)
{
    return detect_text_language(text, spoken_languages, default_language_identifier());
}

std::optional<std::string> detect_text_language(std::string_view text, std::span<const std::string> spoken_languages,
                                                const LanguageIdentifier& identifier)
{
    std::vector<std::string_view> allowed;
    for (std::string_view code : kIdentifiableLanguages) {
        const bool spoken = std::ranges::any_of(
            spoken_languages, [&](const std::string& entry) { return entry.size() == 2 && entry == code; });
        if (spoken)
            allowed.push_back(code);
    }

    const std::size_t letters = letter_count(text);
    if (allowed.size() == 1) {
        if (letters < kMinLetters)
            return std::nullopt;
        return std::string(allowed.front());
    }
    if (letters < kMinLetters)
        return std::nullopt;

    const auto guess = identifier.identify(text, allowed);
    if (!guess || guess->confidence < kMinLanguageConfidence)
        return std::nullopt;
    return std::string(guess->code);
}

} // namespace tobrin::engine
