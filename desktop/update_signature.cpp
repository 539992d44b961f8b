/*
 * Turns minisign keys and signatures from text into fixed-size byte arrays and checks a release
 * against them with libsodium. The parsers share one route: comment_file_text brings the input to
 * plain text, lines_of cuts it, and decode_base64 gives bytes whose length is checked before they
 * are copied. Verification checks the trusted comment first and then a hash of the package file.
 * read_signed_release checks no signature itself, so its input has to have passed
 * verify_minisign_comment.
 */
#include "desktop/update_signature.h"

#include "tobrin-base/ascii_trim.h"

#include <sodium.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <vector>

namespace tobrin::desktop {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// The trailing space belongs to the prefix: what follows it is the signed text, and a space too
// many there would make verify_minisign_comment fail.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kReadBlock = 64 * 1024;

bool sodium_ready()
{
    // sodium_init returns 0 the first time, 1 when it has already run and -1 on failure. The
    // static makes the call once, even with several threads, and keeps a failure for the life of
    // the process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text)
{
    text = base::trim_ascii(text);
    if (text.empty())
        return std::nullopt;
    // Base64 turns four characters into three bytes, so the text's own length is room enough. A
    // 56-character line, for instance, holds the 42 bytes of a public key.
    std::vector<std::uint8_t> bytes(text.size());
    std::size_t length = 0;
    // With an end pointer given, the decoder can stop at a character it does not know and still
    // report success. Comparing end with the end of the text is what refuses anything left over.
    const char* end = nullptr;
    // White space between the characters is allowed: a base64 text folded over lines.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// The views point into the caller's text, which has to outlive them. A closing line break adds no
// empty line, but a blank line in between is kept, so that later lines keep their index.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The file's text as given, or decoded from base64 when it is not the text itself.
std::optional<std::string> comment_file_text(std::string_view text)
{
    text = base::trim_ascii(text);
    if (text.starts_with(kUntrustedPrefix))
        return std::string(text);
    auto decoded = decode_base64(text);
    if (!decoded)
        return std::nullopt;
    std::string inner(decoded->begin(), decoded->end());
    if (!base::trim_ascii(inner).starts_with(kUntrustedPrefix))
        return std::nullopt;
    return std::string(base::trim_ascii(inner));
}

std::optional<MinisignPublicKey> key_from_line(std::string_view line)
{
    auto bytes = decode_base64(line);
    // Two bytes of algorithm, 8 of key id and 32 of key make 42. The size is tested first, so the
    // index reads and the copies from offsets 2 and 10 stay inside the vector.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::nullopt;
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

UpdateError bad_signature(std::string detail)
{
    return UpdateError(UpdateErrorKind::BadSignature, std::move(detail));
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id)
{
    // minisign prints the id as the little-endian number it is, in hexadecimal.
    std::string text;
    // Goes from the last byte to the first: an id stored as 01 02 03 04 05 06 07 08 prints as
    // 0807060504030201.
    for (auto it = id.rbegin(); it != id.rend(); ++it)
        text += fmt::format("{:02X}", *it);
    return text;
}

} // namespace

std::expected<MinisignPublicKey, UpdateError> parse_minisign_public_key(std::string_view text)
{
    if (!sodium_ready())
        return std::unexpected(UpdateError(UpdateErrorKind::NotConfigured, "libsodium could not start"));
    text = base::trim_ascii(text);
    if (text.empty())
        return std::unexpected(UpdateError(UpdateErrorKind::NotConfigured, "no public key is configured"));
    // The bare line is tried first. A whole key file fails here on the colon in its comment, and
    // one in base64 decodes to text that starts with u rather than E, so both go on to the file
    // route.
    if (auto key = key_from_line(text))
        return *key;
    if (auto file = comment_file_text(text)) {
        auto lines = lines_of(*file);
        if (lines.size() >= 2)
            if (auto key = key_from_line(lines[1]))
                return *key;
    }
    return std::unexpected(UpdateError(UpdateErrorKind::NotConfigured, "the public key is not a minisign key"));
}

std::expected<MinisignSignature, UpdateError> parse_minisign_signature(std::string_view text)
{
    if (!sodium_ready())
        return std::unexpected(bad_signature("libsodium could not start"));
    if (base::trim_ascii(text).empty())
        return std::unexpected(bad_signature("the package has no signature"));
    auto file = comment_file_text(text);
    if (!file)
        return std::unexpected(bad_signature("the signature is not in minisign's format"));
    auto lines = lines_of(*file);
    if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix))
        return std::unexpected(bad_signature("the signature is not in minisign's format"));
    auto signature_bytes = decode_base64(lines[1]);
    // Two bytes of algorithm, 8 of key id and 64 of signature make 74.
    if (!signature_bytes || signature_bytes->size() != 74)
        return std::unexpected(bad_signature("the signature is not in minisign's format"));
    if ((*signature_bytes)[0] != 'E' || (*signature_bytes)[1] != 'D')
        return std::unexpected(bad_signature("only pre-hashed (ED) signatures are accepted"));
    auto global_bytes = decode_base64(lines[3]);
    if (!global_bytes || global_bytes->size() != 64)
        return std::unexpected(bad_signature("the signature is not in minisign's format"));

    MinisignSignature signature;
    std::memcpy(signature.key_id.data(), signature_bytes->data() + 2, signature.key_id.size());
    std::memcpy(signature.signature.data(), signature_bytes->data() + 10, signature.signature.size());
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::memcpy(signature.global_signature.data(), global_bytes->data(), signature.global_signature.size());
    return signature;
}

std::expected<void, UpdateError> verify_minisign_comment(const MinisignPublicKey& key,
                                                         const MinisignSignature& signature)
{
    if (!sodium_ready())
        return std::unexpected(bad_signature("libsodium could not start"));
    if (signature.key_id != key.key_id)
        return std::unexpected(bad_signature(fmt::format("signed with key {}, not with the configured key {}",
                                                         key_id_text(signature.key_id), key_id_text(key.key_id))));
    // The signed message is the 64 signature bytes with the comment right behind them: a comment
    // of 20 characters gives 84 bytes. This ties the comment to its package, so one taken from
    // another release's signature does not verify here.
    std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                    key.key.data())
        != 0)
        return std::unexpected(bad_signature("the trusted comment does not match its signature"));
    return {};
}

std::expected<void, UpdateError> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                      const std::filesystem::path& file)
{
    if (auto comment = verify_minisign_comment(key, signature); !comment)
        return comment;

    int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::unexpected(
            UpdateError(UpdateErrorKind::Install, fmt::format("cannot read the package: {}", std::strerror(errno))));
    crypto_generichash_state state;
    // BYTES_MAX is 64, which makes this the unkeyed BLAKE2b-512 that was signed. The length given
    // here and to the final call has to be the same.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> block(kReadBlock);
    while (true) {
        ssize_t count = ::read(descriptor, block.data(), block.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // close may overwrite errno, so the reason for the failed read is saved first.
            int error = errno;
            ::close(descriptor);
            return std::unexpected(UpdateError(UpdateErrorKind::Install,
                                               fmt::format("cannot read the package: {}", std::strerror(error))));
        }
        if (count == 0)
            break;
        crypto_generichash_update(&state, block.data(), static_cast<unsigned long long>(count));
    }
    ::close(descriptor);
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest {};
    crypto_generichash_final(&state, digest.data(), digest.size());

    if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
        return std::unexpected(bad_signature("the package does not match its signature"));
    return {};
}

std::expected<SignedRelease, UpdateError> read_signed_release(std::string_view trusted_comment)
{
    std::optional<std::string> version;
    std::optional<std::string> platform;
    while (!trusted_comment.empty()) {
        std::size_t end = trusted_comment.find_first_of(" \t");
        std::string_view field = trusted_comment.substr(0, end);
        // The cut comes before the tests, so a continue already stands at the next field. Two
        // separators in a row give an empty field, which has no colon and is passed over.
        trusted_comment.remove_prefix(end == std::string_view::npos ? trusted_comment.size() : end + 1);
        std::size_t colon = field.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = field.substr(0, colon);
        std::optional<std::string>* slot = name == "version" ? &version : name == "platform" ? &platform : nullptr;
        if (slot == nullptr)
            continue;
        // Two answers to one question: neither can be trusted to be the one meant.
        if (*slot)
            return std::unexpected(bad_signature(fmt::format("the signed comment names the {} twice", name)));
        *slot = std::string(field.substr(colon + 1));
    }
    // An empty value still fills its slot, so a second version field counts as a repeat even after
    // an empty one, and a lone empty one is refused here.
    if (!version || version->empty())
        return std::unexpected(bad_signature("the signed comment names no version"));
    if (!platform || platform->empty())
        return std::unexpected(bad_signature("the signed comment names no platform"));
    return SignedRelease { std::move(*version), std::move(*platform) };
}

} // namespace tobrin::desktop
