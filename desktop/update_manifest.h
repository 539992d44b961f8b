#pragma once

// The update server's manifest and the versions it compares. The manifest is one
// JSON object:
//   {"version": "0.2.0", "notes": "...", "pub_date": "2025-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../tobrin-0.2.0.tar.gz",
//                                   "signature": "<minisign signature>"}}}
// "notes" and "pub_date" may be left out or null; keys we do not know are ignored.

#include "desktop/update_error.h"

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::desktop {

// A semantic version (2.0.0): three numbers, an optional pre-release after "-", an
// optional build after "+" that takes no part in ordering. A leading "v" is allowed.
class SemanticVersion {
public:
    static std::optional<SemanticVersion> parse(std::string_view text);
    std::strong_ordering operator<=>(const SemanticVersion&) const;
    bool operator==(const SemanticVersion& other) const { return (*this <=> other) == 0; }

private:
    std::uint64_t m_major { 0 };
    std::uint64_t m_minor { 0 };
    std::uint64_t m_patch { 0 };
    std::vector<std::string> m_pre_release;
};

// The key of this build in a manifest's "platforms": "linux-x86_64", "linux-aarch64".
std::string_view update_platform_key();

struct PlatformPackage {
    std::string url;
    std::string signature; // the minisign signature file's text or that text in base64; empty when none
};

struct UpdateManifest {
    std::string version; // as the server wrote it
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::map<std::string, PlatformPackage, std::less<>> platforms;
};

// BadManifest with what is wrong: not JSON, a key given twice, a required key missing
// or of the wrong type, a version that is not a semantic version.
std::expected<UpdateManifest, UpdateError> parse_update_manifest(std::string_view text);

} // namespace tobrin::desktop
