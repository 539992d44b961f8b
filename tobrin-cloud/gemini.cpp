/*
 * Talks to Gemini's generateContent method for both text and speech. gemini_transcribe wraps a
 * prompt and a recording into a JSON body and hands it to gemini_generate, which also takes bodies
 * built by other callers. That function checks the key, settles the model name, sends the request
 * and has read_generate_response pull the text out of the answer. Separately, next_language_label
 * turns a list of language codes into labels one call at a time, with its progress kept in the
 * caller's cursor.
 */
#include "tobrin-cloud/gemini.h"

#include "tobrin-base/percent_encoding.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"
#include "tobrin-cloud/answer_decoder.h"
#include "tobrin-cloud/http_client.h"
#include "tobrin-cloud/text.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <utility>

namespace tobrin::cloud {
namespace {

// The text of the first candidate of a generateContent answer, or the reason there is none.
std::expected<std::string, CloudError> read_generate_response(const std::string& body)
{
    auto fault = [](CloudError error) { return std::unexpected(std::move(error)); };
    auto answer = AnswerDecoder::read(body);
    if (!answer)
        return fault(answer.error());
    auto candidates = answer->list(answer->top(), "candidates");
    if (!candidates)
        return fault(candidates.error());
    // Every candidate is decoded, as the record says, though only the first is used.
    std::string text;
    // Cleared after the first candidate even when that one has no content, so a later candidate
    // never supplies the text. A first candidate without content followed by one saying "b" gives
    // an empty string, not "b".
    bool first = true;
    for (const auto& candidate : **candidates) {
        if (auto is_record = expect_record(candidate, "a candidate"); !is_record)
            return fault(is_record.error());
        auto content = answer->optional_record(candidate, "content");
        if (!content)
            return fault(content.error());
        if (*content == nullptr) {
            first = false;
            continue;
        }
        auto parts = answer->list(**content, "parts");
        if (!parts)
            return fault(parts.error());
        for (const auto& part : **parts) {
            if (auto is_record = expect_record(part, "a part"); !is_record)
                return fault(is_record.error());
            auto part_text = answer->optional_text(part, "text");
            if (!part_text)
                return fault(part_text.error());
            if (first && *part_text)
                text += **part_text;
        }
        first = false;
    }
    // Read even when there are candidates, so ill-formed feedback fails an answer that has text.
    auto feedback = answer->optional_record(answer->top(), "promptFeedback");
    if (!feedback)
        return fault(feedback.error());
    std::optional<std::string> block_reason;
    if (*feedback != nullptr) {
        auto reason = answer->optional_text(**feedback, "blockReason");
        if (!reason)
            return fault(reason.error());
        block_reason = std::move(*reason);
    }
    // A block reason of "SAFETY" gives "Gemini returned no text (SAFETY)"; without a reason the
    // brackets hold "no candidates". Candidates that merely lack text are no fault and end in the
    // empty string below.
    if ((*candidates)->empty())
        return fault(
            CloudError::response(fmt::format("Gemini returned no text ({})", block_reason.value_or("no candidates"))));
    return std::string(base::trim_unicode_white_space(text));
}

// Standard base64 with "=" padding.
std::string base64(std::span<const std::byte> bytes)
{
    // Every started group of three bytes takes four characters: 4 bytes give 4 * ((4 + 2) / 3) =
    // 8. EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator,
    // and leaves it out of the length it returns.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    if (bytes.empty())
        return out;
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

struct LanguageName {
    std::string_view code;
    std::string_view name;
};

// Codes must be in lower case, because next_language_label lowers the user's code before
// comparing. The match is exact, so "pt-BR" does not find Portuguese and is returned as "pt-br".
constexpr std::array<LanguageName, 22> kLanguageNames { {
    { "ar", "Arabic" },     { "de", "German" },  { "en", "English" }, { "es", "Spanish" },    { "fa", "Persian" },
    { "fr", "French" },     { "he", "Hebrew" },  { "hi", "Hindi" },   { "id", "Indonesian" }, { "it", "Italian" },
    { "ja", "Japanese" },   { "ko", "Korean" },  { "ms", "Malay" },   { "nl", "Dutch" },      { "pl", "Polish" },
    { "pt", "Portuguese" }, { "ru", "Russian" }, { "sv", "Swedish" }, { "tr", "Turkish" },    { "uk", "Ukrainian" },
    { "ur", "Urdu" },       { "zh", "Chinese" },
} };

} // namespace

std::expected<std::string, CloudError> gemini_generate(std::string_view key, std::string_view model, std::string body,
                                                       std::chrono::seconds time_limit)
{
    std::string_view trimmed_key = base::trim_unicode_white_space(key);
    if (trimmed_key.empty())
        return std::unexpected(CloudError::no_key());
    // The name is trimmed and given its default before the prefix is dropped and the rest encoded.
    // Dropping repeats, so "models/models/x" also becomes "x".
    std::string_view name = base::trim_unicode_white_space(model);
    if (name.empty())
        name = kDefaultGeminiModel;
    // The model listing names models "models/…", and the path adds its own prefix.
    while (name.starts_with("models/"))
        name.remove_prefix(std::string_view("models/").size());

    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = join_url(base_urls().gemini,
                           fmt::format("v1beta/models/{}:generateContent", base::percent_encode(name)));
    request.headers.push_back({ "x-goog-api-key", std::string(trimmed_key), Sensitive::Yes });
    request.json_body = std::move(body);
    request.time_limit = time_limit;
    auto answer = send_cloud_request(std::move(request));
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return read_generate_response(*answer);
}

std::expected<std::string, CloudError> gemini_transcribe(std::string_view key, std::string_view model,
                                                         std::string_view prompt, std::span<const std::byte> wav_file)
{
    nlohmann::json body;
    // The try also covers gemini_generate, so an exception from building, writing or sending
    // becomes a Network error. A blank key is noticed only there, after the recording has been
    // encoded.
    try {
        // nlohmann writes keys in sorted order, which is the order the body is given in.
        body = {
            { "contents",
              nlohmann::json::array({ {
                  { "role", "user" },
                  { "parts", nlohmann::json::array({
                                 { { "text", base::utf8_lossy(prompt) } },
                                 { { "inlineData", { { "mimeType", "audio/wav" }, { "data", base64(wav_file) } } } },
                             }) },
              } }) },
            { "generationConfig", { { "temperature", 0.0 } } },
        };
        return gemini_generate(key, model, body.dump(), kTranscriptionTimeLimit);
    } catch (const std::exception& error) {
        return std::unexpected(CloudError::network(error.what()));
    }
}

// The cursor only views the codes, so the caller's strings must outlive it. The codes "auto", " DE
// " and "xx" give "German (de)", then "xx", then nothing on each further call. Repeated codes give
// repeated labels.
std::optional<std::string> next_language_label(LanguageCodeCursor& cursor)
{
    while (cursor.position < cursor.codes.size()) {
        // The position moves on before the code is judged; otherwise a skipped code would be met
        // again and the loop would never end.
        std::string code = to_lower_case(base::trim_unicode_white_space(cursor.codes[cursor.position++]));
        if (code.empty() || code == "auto" || code == "multi")
            continue;
        for (const auto& language : kLanguageNames)
            if (language.code == code)
                return fmt::format("{} ({})", language.name, code);
        return code;
    }
    return std::nullopt;
}

} // namespace tobrin::cloud
