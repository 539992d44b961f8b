/*
 * Tests reading and writing of model records, the built-in catalog, the id rules and custom models
 * on disk. Most cases start from one valid record and change a single piece of its text, so a
 * refusal can be traced to that change. The built-in catalog is compared with a full table of
 * expected values and then with rules that tie the fields together. Tests share only constant
 * data, so they can run in any order, and just the custom model test writes files, in a temporary
 * folder.
 */
#include "tobrin-engine/catalog.h"

#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace tobrin::engine {
namespace {

using testing::TempFolder;
using testing::write_text;

// Leaves out the optional "streaming" and "archive" fields on purpose, so the tests can check
// their defaults. Other tests search for pieces of this text, so its spacing and commas matter as
// much as its values.
const std::string kRecord = R"({
  "id": "custom-tiny",
  "name": "Tiny",
  "family": "whisper",
  "backend": "whisper",
  "languages": ["multi"],
  "size_mb": 4,
  "files": [{"url": "", "sha256": "ab", "size": 4200000, "rel_path": "model.bin"}],
  "accuracy": 3,
  "speed": 3,
  "recommended_for": [],
  "license": "unknown",
  "source": "/home/u/tiny.bin"
})";

// Works on a copy and replaces the first match only, so the pattern has to be specific enough to
// hit the intended place.
std::string with(std::string text, const std::string& from, const std::string& to)
{
    auto at = text.find(from);
    // Without this check a pattern that no longer fits would be hard to trace. The failure names
    // the pattern, and the replace below then throws because the position is out of range.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(Catalog, BuiltInCatalogHoldsTheFourteenModelsInOrder)
{
    auto catalog = parse_catalog(builtin_catalog_json());
    // An assertion rather than an expectation, because the lines below use the parsed catalog.
    ASSERT_TRUE(catalog) << catalog.error().message();
    struct Row {
        const char* id;
        const char* name;
        ModelFamily family;
        std::uint32_t size_mb;
        int accuracy, speed;
        bool streaming;
        const char* license;
        const char* rel_path;
        std::uint64_t size;
    };
    // The rows stand in catalog order and are compared by position, so a model inserted in the
    // middle shifts the rows after it as well as the fixed indexes at the end of this test.
    const Row rows[] = {
        { "whisper-base", "Whisper Base", ModelFamily::Whisper, 148, 2, 5, false, "MIT", "ggml-base.bin", 147951465 },
        { "whisper-small-q8_0", "Whisper Small", ModelFamily::Whisper, 264, 3, 4, false, "MIT", "ggml-small-q8_0.bin",
          264464607 },
        { "whisper-medium-q5_0", "Whisper Medium", ModelFamily::Whisper, 539, 4, 2, false, "MIT",
          "ggml-medium-q5_0.bin", 539212467 },
        { "whisper-large-v3-turbo-q5_0", "Whisper Large v3 Turbo", ModelFamily::Whisper, 574, 4, 3, false, "MIT",
          "ggml-large-v3-turbo-q5_0.bin", 574041195 },
        { "whisper-large-v3-q5_0", "Whisper Large v3", ModelFamily::Whisper, 1081, 5, 1, false, "MIT",
          "ggml-large-v3-q5_0.bin", 1081140203 },
        { "parakeet-tdt-0.6b-v2-int8", "Parakeet TDT 0.6B v2", ModelFamily::Parakeet, 482, 5, 5, false, "CC-BY-4.0",
          "sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8.tar.bz2", 482468385 },
        { "parakeet-tdt-0.6b-v3-int8", "Parakeet TDT 0.6B v3", ModelFamily::Parakeet, 487, 4, 5, false, "CC-BY-4.0",
          "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2", 487170055 },
        { "moonshine-base-en-int8", "Moonshine Base", ModelFamily::Moonshine, 251, 3, 5, false, "MIT",
          "sherpa-onnx-moonshine-base-en-int8.tar.bz2", 250807309 },
        { "sense-voice-small-int8", "SenseVoice Small", ModelFamily::SenseVoice, 163, 3, 5, false,
          "FunASR-Model-License-1.1", "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17.tar.bz2", 163002883 },
        { "streaming-zipformer-ar-en-8lang", "Zipformer Streaming 8 languages", ModelFamily::Zipformer, 259, 3, 5, true,
          "Apache-2.0", "sherpa-onnx-streaming-zipformer-ar_en_id_ja_ru_th_vi_zh-2025-02-10.tar.bz2", 258999581 },
        { "nemotron-3.5-streaming-0.6b-560ms-int8", "Nemotron 3.5 ASR Streaming", ModelFamily::Nemotron, 475, 5, 4,
          true, "OpenMDW-1.1", "sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-560ms-int8-2026-06-11.tar.bz2", 475271763 },
        { "canary-180m-flash-int8", "Canary 180M Flash", ModelFamily::Canary, 154, 4, 5, false, "CC-BY-4.0",
          "sherpa-onnx-nemo-canary-180m-flash-en-es-de-fr-int8.tar.bz2", 153692328 },
        { "qwen3-asr-0.6b-int8", "Qwen3-ASR 0.6B", ModelFamily::Qwen3Asr, 879, 3, 3, false, "Apache-2.0",
          "sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25.tar.bz2", 878702423 },
        { "cohere-transcribe-int8", "Cohere Transcribe", ModelFamily::CohereTranscribe, 1700, 5, 4, false, "Apache-2.0",
          "sherpa-onnx-cohere-transcribe-14-lang-int8-2026-04-01.tar.bz2", 1699791751 },
    };
    // Stops on a different count, since the loop would otherwise index past the shorter list.
    ASSERT_EQ(catalog->size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& model = (*catalog)[i];
        const auto& row = rows[i];
        // Adds the model's id to the failures inside the loop, which would otherwise show only
        // values.
        SCOPED_TRACE(row.id);
        EXPECT_EQ(model.id, row.id);
        EXPECT_EQ(model.name, row.name);
        EXPECT_EQ(model.family, row.family);
        // Only the Whisper family runs on the Whisper backend; every other row is expected on
        // sherpa.
        EXPECT_EQ(model.backend, row.family == ModelFamily::Whisper ? ModelBackend::Whisper : ModelBackend::Sherpa);
        EXPECT_EQ(model.size_mb, row.size_mb);
        EXPECT_EQ(model.accuracy, row.accuracy);
        EXPECT_EQ(model.speed, row.speed);
        EXPECT_EQ(model.streaming, row.streaming);
        EXPECT_EQ(model.license, row.license);
        // Has to stop the test on failure, because the first file is used right below.
        ASSERT_EQ(model.files.size(), 1u);
        const auto& file = model.files[0];
        EXPECT_EQ(file.rel_path, row.rel_path);
        EXPECT_EQ(file.size, row.size);
        // The Whisper models are single .bin files, and the others arrive as .tar.bz2 archives to
        // unpack.
        EXPECT_EQ(file.archive, row.family != ModelFamily::Whisper);
        // Ties the two sizes together in decimal megabytes, rounded to the nearest: 147951465
        // bytes are 147.95 and give 148, and 250807309 bytes give 251.
        EXPECT_EQ(model.size_mb, std::llround(static_cast<double>(file.size) / 1e6));
        EXPECT_TRUE(file.url.starts_with("https://"));
        // The slash makes the whole last part of the address equal the file name, not just its
        // ending.
        EXPECT_TRUE(file.url.ends_with("/" + file.rel_path));
        // A SHA-256 digest is 32 bytes, so it takes 64 hex digits; the next line accepts only
        // lowercase ones.
        EXPECT_EQ(file.sha256.size(), 64u);
        EXPECT_EQ(file.sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_TRUE(model.source.starts_with("https://"));
    }
    using Texts = std::vector<std::string>;
    // Index 3 is Whisper Large v3 Turbo. This is the catalog's own list, before the page's rule
    // for Arabic adjusts it to the hardware.
    EXPECT_EQ((*catalog)[3].recommended_for, Texts { "ar" });
    // Index 6 is Parakeet v3: it knows 25 languages and is recommended for all but one as counted
    // here.
    EXPECT_EQ((*catalog)[6].languages.size(), 25u);
    EXPECT_EQ((*catalog)[6].recommended_for.size(), 24u);
    EXPECT_EQ((*catalog)[8].recommended_for, (Texts { "zh", "yue", "ja", "ko" }));
    // Indexes 10, 12 and 13 are Nemotron, Qwen3-ASR and Cohere Transcribe.
    EXPECT_EQ((*catalog)[10].languages.size(), 35u);
    EXPECT_EQ((*catalog)[12].languages.size(), 30u);
    EXPECT_EQ((*catalog)[13].languages.size(), 14u);
}

TEST(Catalog, ReadsARecordAndItsOptionalFields)
{
    auto model = parse_model_info(kRecord);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->id, "custom-tiny");
    EXPECT_EQ(model->files[0].size, 4200000u);
    EXPECT_FALSE(model->streaming);
    EXPECT_FALSE(model->files[0].archive);

    // An unknown key has to be skipped together with its nested value, null included, and leave
    // the record equal to the plain one.
    auto extra = parse_model_info(with(kRecord, "\"speed\": 3,", "\"speed\": 3, \"colour\": [1, {\"x\": null}],"));
    ASSERT_TRUE(extra);
    EXPECT_EQ(*extra, *model);

    auto streaming = parse_model_info(with(kRecord, "\"speed\": 3,", "\"speed\": 3, \"streaming\": true,"));
    ASSERT_TRUE(streaming);
    EXPECT_TRUE(streaming->streaming);
}

TEST(Catalog, RefusesARecordThatBreaksAnyRule)
{
    struct Case {
        const char* why;
        std::string text;
    };
    // Several values sit right at a limit: 4294967296 is 2^32 and 18446744073709551616 is 2^64,
    // each one more than its field can hold. 3.0 and 4e0 are whole numbers but are refused for how
    // they are written. The NUL is spelled as a JSON escape, so it appears only after decoding,
    // and the name has to be checked in its decoded form.
    const Case cases[] = {
        { "accuracy above 255", with(kRecord, "\"accuracy\": 3", "\"accuracy\": 300") },
        { "fraction", with(kRecord, "\"accuracy\": 3", "\"accuracy\": 3.5") },
        { "whole number as a fraction", with(kRecord, "\"accuracy\": 3", "\"accuracy\": 3.0") },
        { "exponent", with(kRecord, "\"size_mb\": 4", "\"size_mb\": 4e0") },
        { "negative", with(kRecord, "\"speed\": 3", "\"speed\": -3") },
        { "size_mb beyond 32 bits", with(kRecord, "\"size_mb\": 4", "\"size_mb\": 4294967296") },
        { "size beyond 64 bits", with(kRecord, "4200000", "18446744073709551616") },
        { "duplicate key", with(kRecord, "\"speed\": 3,", "\"speed\": 3, \"speed\": 3,") },
        { "duplicate unknown key", with(kRecord, "\"speed\": 3,", "\"x\": 1, \"x\": 1, \"speed\": 3,") },
        { "missing key", with(kRecord, "\"license\": \"unknown\",", "") },
        { "unknown family", with(kRecord, "\"family\": \"whisper\"", "\"family\": \"Whisper\"") },
        { "unknown backend", with(kRecord, "\"backend\": \"whisper\"", "\"backend\": \"onnx\"") },
        { "null flag", with(kRecord, "\"speed\": 3,", "\"speed\": 3, \"streaming\": null,") },
        { "number as text", with(kRecord, "\"speed\": 3", "\"speed\": \"3\"") },
        { "text list with a number", with(kRecord, "[\"multi\"]", "[\"multi\", 1]") },
        { "something after the value", kRecord + " {}" },
        { "byte-order mark", "\xEF\xBB\xBF" + kRecord },
        { "rel_path climbing out", with(kRecord, "\"model.bin\"", "\"../model.bin\"") },
        { "rel_path with a folder", with(kRecord, "\"model.bin\"", "\"sub/model.bin\"") },
        { "rel_path with a backslash", with(kRecord, "\"model.bin\"", "\"sub\\\\model.bin\"") },
        { "rel_path of dots", with(kRecord, "\"model.bin\"", "\"..\"") },
        { "rel_path empty", with(kRecord, "\"model.bin\"", "\"\"") },
        { "rel_path with NUL", with(kRecord, "\"model.bin\"", "\"model.bin\\u0000.x\"") },
        { "not an object", "42" },
    };
    for (const auto& c : cases)
        EXPECT_FALSE(parse_model_info(c.text)) << c.why;
    // The counterpart to the case with an extra object: blank space after the value is allowed, so
    // that refusal is due to the second value.
    EXPECT_TRUE(parse_model_info(kRecord + " \n\t "));
}

TEST(Catalog, ReadsTheArrayFormWithTheLastFieldsLeftOff)
{
    const std::string file = R"(["u", "ab", 5, "f.bin"])";
    // The closing bracket is left off so that every check can add its own ending. The head holds
    // twelve values, and "streaming" would be the thirteenth; the file inside likewise stops
    // before its "archive" flag.
    const std::string head = R"(["m", "M", "parakeet", "sherpa", ["en"], 1, [)" + file
                             + R"(], 4, 5, ["en"], "MIT", "s")";
    auto short_form = parse_model_info(head + "]");
    ASSERT_TRUE(short_form);
    EXPECT_EQ(short_form->family, ModelFamily::Parakeet);
    EXPECT_FALSE(short_form->streaming);
    EXPECT_EQ(short_form->files[0].rel_path, "f.bin");

    auto full = parse_model_info(head + ", true]");
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->streaming);
    // A fourteenth value is one too many, while the three values in the next check leave out
    // required fields. Only the trailing optional ones may be missing.
    EXPECT_FALSE(parse_model_info(head + ", true, 1]"));
    EXPECT_FALSE(parse_model_info(R"(["m", "M", "parakeet"])"));
}

TEST(Catalog, WrittenRecordReadsBackEqual)
{
    auto model = parse_model_info(kRecord);
    ASSERT_TRUE(model);
    // An accented letter in UTF-8 and a pair of quotes make the writer's encoding and escaping
    // part of the round trip.
    model->name = "Mod\xC3\xA8le \"quoted\"";
    std::string text = write_model_info_json(*model);
    // Flags that are false are not written at all; the reader fills them in again, so the record
    // still compares equal.
    EXPECT_EQ(text.find("streaming"), std::string::npos);
    EXPECT_EQ(text.find("archive"), std::string::npos);
    EXPECT_EQ(parse_model_info(text), model);

    model->streaming = true;
    model->files[0].archive = true;
    model->recommended_for = {};
    auto streamed = write_model_info_json(*model);
    // The newline and brace right after the value show that the flag comes last, without a
    // trailing comma. The leading spaces fix the indentation: two for the record, six for a field
    // of a file.
    EXPECT_NE(streamed.find("  \"streaming\": true\n}"), std::string::npos) << streamed;
    EXPECT_NE(streamed.find("      \"archive\": true\n    }"), std::string::npos) << streamed;
    // An empty list stays on one line even in the indented form.
    EXPECT_NE(streamed.find("  \"recommended_for\": [],\n"), std::string::npos) << streamed;
    EXPECT_TRUE(streamed.starts_with("{\n  \"id\": \"custom-tiny\",\n  \"name\":")) << streamed;
    EXPECT_EQ(parse_model_info(streamed), model);
}

TEST(Catalog, ValidModelIds)
{
    struct Case {
        std::string id;
        bool valid;
    };
    // "." and ".." are refused because they mean the current and the parent folder, while "..." is
    // an ordinary name. "custom-" passes with nothing after the prefix. The id with a NUL is built
    // with its length of 3, since a plain literal would end at the NUL and test just "a".
    const Case cases[] = {
        { "whisper-base", true },
        { "custom-base.en", true },
        { "a_b", true },
        { "custom-", true },
        { "", false },
        { ".", false },
        { "..", false },
        { "...", true },
        { "a b", false },
        { "a/b", false },
        { "a\\b", false },
        { "mod\xC3\xA8le", false },
        { std::string("a\0b", 3), false },
        { "a:b", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_model_id(c.id), c.valid) << c.id;
}

TEST(Catalog, CustomModelMustNameItsOwnFolder)
{
    TempFolder models;
    write_text(models / "custom-tiny" / "model.json", kRecord);
    EXPECT_TRUE(read_custom_model(models / "custom-tiny"));

    // The same record that was accepted above is refused here, because its id "custom-tiny"
    // differs from the folder's name.
    write_text(models / "renamed" / "model.json", kRecord);
    EXPECT_FALSE(read_custom_model(models / "renamed"));

    // The byte FF never occurs in UTF-8, so the text is invalid although id and folder match
    // again. The hex escape ends before the "n", which is not a hex digit.
    write_text(models / "custom-tiny" / "model.json", with(kRecord, "\"Tiny\"", "\"T\xFFny\""));
    EXPECT_FALSE(read_custom_model(models / "custom-tiny"));
    // A folder that does not exist gives an ordinary failure as well.
    EXPECT_FALSE(read_custom_model(models / "missing"));
}

TEST(Catalog, RefusesACatalogWithABadOrRepeatedId)
{
    // Both records are valid by themselves, and the last check in this test accepts one of them
    // alone, so the repeated id is what causes the refusal.
    EXPECT_FALSE(parse_catalog("[" + kRecord + "," + kRecord + "]"));
    EXPECT_FALSE(parse_catalog("[" + with(kRecord, "custom-tiny", "a b") + "]"));
    // A single record without the surrounding array is not a catalog.
    EXPECT_FALSE(parse_catalog(kRecord));
    EXPECT_EQ(parse_catalog("[" + kRecord + "," + kRecord + "]").error().kind(), EngineErrorKind::InvalidCatalog);
    EXPECT_TRUE(parse_catalog("[" + kRecord + "]"));
}

} // namespace
} // namespace tobrin::engine
