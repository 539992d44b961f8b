/*
 * Turns the update server's JSON text into an UpdateManifest and gives versions a total order.
 * parse_update_manifest checks fields one after another and returns at the first fault, so a
 * caller gets either a complete manifest or one BadManifest error, never a half-filled result. It
 * runs SemanticVersion::parse on the version only to validate it and keeps the text, so code that
 * wants to compare versions parses that text again. The ordering relies on what parse refuses,
 * above all numbers with leading zeros.
 */
#include "desktop/update_manifest.h"

#include "tobrin-base/json_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace tobrin::desktop {

namespace {

// Empty text is not a number: without that test std::all_of would accept it. The ranges are
// spelled out so that the locale has no say.
bool all_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits only, no leading zero (semantic versions forbid them, and
// "01" against "1" would otherwise compare equal while reading differently).
std::optional<std::uint64_t> parse_number(std::string_view text)
{
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number above 18446744073709551615 makes from_chars report an error, so it is refused
    // instead of wrapping round.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool is_identifier(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Keeps empty parts, which lets callers refuse them: "1..2" gives "1", "" and "2", and empty text
// gives one empty part. The views point into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// Pre-release identifiers compare numerically when both are numbers, a number ranks
// below a word, words compare by their bytes.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b)
{
    bool a_number = all_digits(a);
    bool b_number = all_digits(b);
    if (a_number && b_number) {
        // parse lets no leading zero through, so the longer number is the larger one: "10" beats
        // "9" by length, where a comparison by bytes would put it below. Equal lengths compare
        // correctly by bytes.
        if (a.size() != b.size())
            return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_number != b_number)
        return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

UpdateError bad_manifest(std::string detail)
{
    return UpdateError(UpdateErrorKind::BadManifest, std::move(detail));
}

// A missing key and a null both give an empty optional; a value of any other type than string is
// an error. An empty string is kept as a value.
std::expected<std::optional<std::string>, UpdateError> optional_text(const nlohmann::json& object, std::string_view key)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string())
        return std::unexpected(bad_manifest(fmt::format("\"{}\" is not a string", key)));
    return found->get<std::string>();
}

// `where` goes in front of the message and brings its own trailing space, as in "platform
// linux-x86_64 has no "url""; it is empty for the top level. An empty string is refused like a
// wrong type.
std::expected<std::string, UpdateError> required_text(const nlohmann::json& object, std::string_view key,
                                                      std::string_view where)
{
    auto found = object.find(key);
    if (found == object.end())
        return std::unexpected(bad_manifest(fmt::format("{}has no \"{}\"", where, key)));
    if (!found->is_string() || found->get_ref<const std::string&>().empty())
        return std::unexpected(bad_manifest(fmt::format("{}\"{}\" is not a text", where, key)));
    return found->get<std::string>();
}

} // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text)
{
    if (text.starts_with('v'))
        text.remove_prefix(1);
    // The build part must go before the search for "-", because it may hold dashes itself: in
    // "1.0.0+a-b" the dash starts no pre-release. The identifiers are checked and then dropped, so
    // "1.0.0+a" equals "1.0.0+b".
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.'))
            if (!is_identifier(part))
                return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view pre_release;
    bool has_pre_release = false;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre_release = text.substr(dash + 1);
        has_pre_release = true;
        text = text.substr(0, dash);
    }
    auto numbers = split(text, '.');
    if (numbers.size() != 3)
        return std::nullopt;
    SemanticVersion version;
    std::uint64_t* fields[] = { &version.m_major, &version.m_minor, &version.m_patch };
    for (std::size_t i = 0; i < 3; ++i) {
        auto value = parse_number(numbers[i]);
        if (!value)
            return std::nullopt;
        *fields[i] = *value;
    }
    // The flag tells "1.0.0-" from "1.0.0": the first has an empty pre-release, which splits into
    // one empty part and is refused.
    if (has_pre_release) {
        for (auto part : split(pre_release, '.')) {
            // An all-digit identifier must also pass parse_number, so "rc.01" is refused while
            // "rc.0a" is a word and allowed. compare_identifier depends on this.
            if (!is_identifier(part) || (all_digits(part) && !parse_number(part)))
                return std::nullopt;
            version.m_pre_release.emplace_back(part);
        }
    }
    return version;
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const
{
    if (auto order = std::tie(m_major, m_minor, m_patch) <=> std::tie(other.m_major, other.m_minor, other.m_patch);
        order != 0)
        return order;
    // A release ranks above its own pre-releases.
    if (m_pre_release.empty() != other.m_pre_release.empty())
        return m_pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // When the shared identifiers are equal, the longer list ranks higher: "1.0.0-alpha" against
    // "1.0.0-alpha.1" shares one identifier, and the sizes 1 and 2 then decide.
    std::size_t shared = std::min(m_pre_release.size(), other.m_pre_release.size());
    for (std::size_t i = 0; i < shared; ++i)
        if (auto order = compare_identifier(m_pre_release[i], other.m_pre_release[i]); order != 0)
            return order;
    return m_pre_release.size() <=> other.m_pre_release.size();
}

// Chosen when the program is compiled, so a 32-bit x86 build asks for "linux-i686" even on a
// 64-bit machine.
std::string_view update_platform_key()
{
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

std::expected<UpdateManifest, UpdateError> parse_update_manifest(std::string_view text)
{
    // Duplicate keys are refused here, so the emplace into the platforms map below cannot silently
    // drop a second entry for the same platform.
    auto json = base::read_json(text, { base::DuplicateKeys::Refuse, base::ByteOrderMark::Skip, 8 });
    if (!json)
        return std::unexpected(bad_manifest(std::string(json.error().kind_text())));
    if (!json->is_object())
        return std::unexpected(bad_manifest("not a JSON object"));

    UpdateManifest manifest;
    auto version = required_text(*json, "version", "");
    if (!version)
        return std::unexpected(version.error());
    // Only the validity matters here. The text is stored as written, so "v0.2.0" keeps its "v".
    if (!SemanticVersion::parse(*version))
        return std::unexpected(bad_manifest(fmt::format("\"{}\" is not a version", *version)));
    manifest.version = std::move(*version);
    auto notes = optional_text(*json, "notes");
    if (!notes)
        return std::unexpected(notes.error());
    manifest.notes = std::move(*notes);
    auto pub_date = optional_text(*json, "pub_date");
    if (!pub_date)
        return std::unexpected(pub_date.error());
    manifest.pub_date = std::move(*pub_date);

    auto platforms = json->find("platforms");
    if (platforms == json->end() || !platforms->is_object())
        return std::unexpected(bad_manifest("\"platforms\" is missing or not an object"));
    // Every platform is checked, not just this build's, so one malformed entry refuses the whole
    // manifest. An empty "platforms" object passes and leaves the map empty.
    for (const auto& [key, entry] : platforms->items()) {
        std::string where = fmt::format("platform {} ", key);
        if (!entry.is_object())
            return std::unexpected(bad_manifest(where + "is not an object"));
        auto url = required_text(entry, "url", where);
        if (!url)
            return std::unexpected(url.error());
        // A package without a signature is listed, and refused when it is installed:
        // the user then reads what is wrong with it rather than with the server.
        auto signature = optional_text(entry, "signature");
        // The error from optional_text does not say which platform is at fault, so a new one is
        // made with `where` in front.
        if (!signature)
            return std::unexpected(bad_manifest(where + "\"signature\" is not a string"));
        manifest.platforms.emplace(key, PlatformPackage { std::move(*url), signature->value_or("") });
    }
    return manifest;
}

} // namespace tobrin::desktop
