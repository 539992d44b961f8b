#pragma once

// Ed25519 signatures in minisign's format, checked with libsodium.
//
// Public key: base64 of "Ed" + key id (8 bytes) + key (32 bytes); given as that line,
// as the whole ".pub" file ("untrusted comment: ..." then the line), or as the file
// in base64 (the form a build setting carries most easily).
//
// Signature file, four lines:
//   untrusted comment: <anything>
//   base64("ED" + key id + Ed25519 signature of BLAKE2b-512(file))
//   trusted comment: <text>
//   base64(Ed25519 signature of (the signature above + the trusted comment's text))
// given as that text or as the text in base64. Only the pre-hashed form ("ED") is
// taken: the package is checked from disk without holding it in memory, and minisign
// has written that form by default since 0.10.

#include "desktop/update_error.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tobrin::desktop {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 32> key {};
};

struct MinisignSignature {
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 64> signature {};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature {};
};

// NotConfigured when the text is empty or not a key.
std::expected<MinisignPublicKey, UpdateError> parse_minisign_public_key(std::string_view text);
// BadSignature when the text is empty, not in the format, or of the legacy form.
std::expected<MinisignSignature, UpdateError> parse_minisign_signature(std::string_view text);

// Checks the trusted comment alone: the key ids match and the comment is the one that
// was signed. Needs no package, so an offer can be judged before it is fetched.
std::expected<void, UpdateError> verify_minisign_comment(const MinisignPublicKey&, const MinisignSignature&);

// Checks `file` against the signature and the key: the key ids match, the file's
// signature verifies, and the trusted comment is the one that was signed.
std::expected<void, UpdateError> verify_minisign_file(const MinisignPublicKey&, const MinisignSignature&,
                                                      const std::filesystem::path& file);

// What a release's trusted comment binds its package to. The signature covers the
// package's bytes only; the comment is what says which release they are, so a
// package cannot be offered again under another version or for another platform.
// The comment is "key:value" fields apart by tabs or spaces, as minisign writes its
// own ("minisign -S -t ..."):
//   timestamp:1738324800	file:tobrin-0.2.0.tar.gz	version:0.2.0	platform:linux-x86_64
// Only "version" and "platform" are read; other fields are the signer's.
struct SignedRelease {
    std::string version;
    std::string platform;
};

// BadSignature when the comment does not name exactly one version and one platform.
std::expected<SignedRelease, UpdateError> read_signed_release(std::string_view trusted_comment);

} // namespace tobrin::desktop
