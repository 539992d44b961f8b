/*
 * Lays out model folders by hand and checks what the store makes of them: which models are listed,
 * when a ready marker counts, and how damaged records and markers are treated. A test writes
 * model.json, a model file or the marker and then queries the store, which has to look at the disk
 * again each time because the files change between calls. List sizes are counted from the 14
 * models of the built-in catalog. The remaining tests call free functions directly, for marker
 * writing, folder choice, progress, digests, base addresses and slugs.
 */
#include "tobrin-engine/store.h"

#include "tobrin-base/testing/fifo_without_writer.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tobrin::engine {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// value() throws if the built-in catalog does not parse, so a broken catalog fails the tests that
// need it while they are being set up.
std::vector<ModelInfo> builtin_catalog()
{
    return parse_catalog(builtin_catalog_json()).value();
}

// A minimal record that the store accepts. Its digest and size match no real file, which is fine
// for these tests: listing a custom model needs only a readable model.json.
std::string custom_record(const std::string& id)
{
    ModelInfo model;
    model.id = id;
    model.name = id;
    model.languages = { "multi" };
    model.files = { ModelFile { "", "00", 3, "model.bin", false } };
    model.license = "unknown";
    return write_model_info_json(model);
}

class ModelStoreTest : public ::testing::Test {
protected:
    TempFolder m_folder;
    ModelStore m_store { m_folder.path(), builtin_catalog() };

    // The defaults write five bytes to ggml-base.bin, matching the ["ggml-base.bin", 5] entry used
    // in the markers. Calling it again overwrites both files, so a loop can try many markers in
    // one folder.
    void install(const std::string& id, const std::string& marker, const std::string& file = "ggml-base.bin",
                 std::size_t size = 5)
    {
        write_text(m_folder / id / file, std::string(size, 'x'));
        write_text(m_folder / id / ".tobrin-ready.json", marker);
    }
};

TEST_F(ModelStoreTest, FindsCatalogModelsByExactIdOnly)
{
    auto model = m_store.find_model("whisper-base");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->name, "Whisper Base");
    // Near misses of a real id, and strings that mean something else once joined to a path, such
    // as "." for the models folder itself. The error repeats the id exactly as it was given.
    for (std::string id : { "Whisper-Base", "", ".", "..", "a b", "a/b", "mod\xC3\xA8le", "../whisper-base" }) {
        auto missing = m_store.find_model(id);
        ASSERT_FALSE(missing) << id;
        EXPECT_EQ(missing.error().message(), "unknown model id: " + id);
    }
}

TEST_F(ModelStoreTest, CustomModelsFollowTheCatalogWithoutShadowingIt)
{
    EXPECT_EQ(m_store.all_models().size(), 14u);
    // Only this record adds to the list, giving 14 + 1 = 15. The next one loses to the catalog
    // entry with its id, "bad name" is refused for its space, and the broken JSON is skipped
    // without failing the whole listing.
    write_text(m_folder / "custom-a" / "model.json", custom_record("custom-a"));
    write_text(m_folder / "whisper-base" / "model.json", custom_record("whisper-base"));
    write_text(m_folder / "bad name" / "model.json", custom_record("bad name"));
    write_text(m_folder / "custom-b" / "model.json", "{ broken");

    auto models = m_store.all_models();
    ASSERT_EQ(models.size(), 15u);
    EXPECT_EQ(models.back().id, "custom-a");
    EXPECT_EQ(m_store.find_model("whisper-base")->name, "Whisper Base");
    EXPECT_EQ(m_store.find_model("custom-a")->id, "custom-a");
    EXPECT_FALSE(m_store.find_model("custom-b"));
}

TEST_F(ModelStoreTest, MissingModelsFolderGivesTheCatalog)
{
    // A models folder that does not exist counts as an empty one, not as an error.
    ModelStore store(m_folder / "absent", builtin_catalog());
    EXPECT_EQ(store.all_models().size(), 14u);
}

TEST_F(ModelStoreTest, ReadyModelNeedsItsMarker)
{
    // An id that nobody knows and a known model without files are different failures, and callers
    // can tell them apart by the error kind.
    auto unknown = m_store.find_ready_model("nothing-here");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), EngineErrorKind::UnknownModel);

    auto missing = m_store.find_ready_model("whisper-base");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "model whisper-base is not downloaded");

    install("whisper-base", R"({"files": [["ggml-base.bin", 5]]})");
    EXPECT_TRUE(m_store.find_ready_model("whisper-base"));
}

TEST_F(ModelStoreTest, MarkerDecidesTheStatus)
{
    using K = ModelStatusKind;
    struct Case {
        const char* why;
        std::string marker;
        K expected;
    };
    // Each marker is judged against a five-byte ggml-base.bin. "array form" gives the value of
    // "files" by position, as the first element of an outer array. "climbs out" leads back to that
    // same file with the right size, so only the ban on ".." makes it Corrupt. A marker that is
    // not UTF-8 counts as no marker at all, while readable text with bad content is Corrupt.
    const Case cases[] = {
        { "listed file matches", R"({"files": [["ggml-base.bin", 5]]})", K::Ready },
        { "extra key", R"({"files": [["ggml-base.bin", 5]], "made_by": "me"})", K::Ready },
        { "array form", R"([[["ggml-base.bin", 5]]])", K::Ready },
        { "size differs", R"({"files": [["ggml-base.bin", 6]]})", K::Corrupt },
        { "file missing", R"({"files": [["ggml-base.bin", 5], ["other.bin", 1]]})", K::Corrupt },
        { "empty list", R"({"files": []})", K::Corrupt },
        { "no files key", R"({"file": [["ggml-base.bin", 5]]})", K::Corrupt },
        { "files twice", R"({"files": [["ggml-base.bin", 5]], "files": []})", K::Corrupt },
        { "entry of three", R"({"files": [["ggml-base.bin", 5, 1]]})", K::Corrupt },
        { "negative size", R"({"files": [["ggml-base.bin", -5]]})", K::Corrupt },
        { "text after the value", R"({"files": [["ggml-base.bin", 5]]} x)", K::Corrupt },
        { "names the folder", R"({"files": [[".", 4096]]})", K::Corrupt },
        { "climbs out", R"({"files": [["../whisper-base/ggml-base.bin", 5]]})", K::Corrupt },
        { "absolute", R"({"files": [["/etc/hostname", 5]]})", K::Corrupt },
        { "not UTF-8", "{\"files\": [[\"ggml-base\xFF.bin\", 5]]}", K::NotDownloaded },
    };
    for (const auto& c : cases) {
        install("whisper-base", c.marker);
        EXPECT_EQ(m_store.model_status("whisper-base").kind, c.expected) << c.why;
    }
}

TEST_F(ModelStoreTest, ShortenedFileIsCorruptUntilRestored)
{
    install("whisper-base", R"({"files": [["ggml-base.bin", 5]]})");
    // Four bytes where the marker says five. The status compares sizes on every query, so putting
    // the fifth byte back is enough to make the model Ready again without a new marker.
    write_text(m_folder / "whisper-base" / "ggml-base.bin", "xxxx");
    EXPECT_EQ(m_store.model_status("whisper-base").kind, ModelStatusKind::Corrupt);
    write_text(m_folder / "whisper-base" / "ggml-base.bin", "xxxxx");
    EXPECT_EQ(m_store.model_status("whisper-base").kind, ModelStatusKind::Ready);
}

TEST_F(ModelStoreTest, UnsafeIdsReadNothing)
{
    // A marker one level up would be found by a careless join.
    write_text(m_folder / ".tobrin-ready.json", R"({"files": [["x", 1]]})");
    // One byte long, as the marker above says, so a plain join with "." or "" would find a
    // complete model and report Ready. check_ready_marker is called directly, so the catalog
    // lookup cannot turn these ids away first.
    write_text(m_folder / "x", "x");
    for (std::string id : { "..", ".", "a/b", "" })
        EXPECT_EQ(m_store.check_ready_marker(id).kind, ModelStatusKind::NotDownloaded) << id;
}

TEST_F(ModelStoreTest, ListedFolderIsCorrupt)
{
    // A folder under a listed name must not pass as a model file, even where its reported size
    // happens to equal the 4096 in the marker.
    std::filesystem::create_directories(m_folder / "whisper-base" / "sub");
    write_text(m_folder / "whisper-base" / ".tobrin-ready.json", R"({"files": [["sub", 4096]]})");
    EXPECT_EQ(m_store.model_status("whisper-base").kind, ModelStatusKind::Corrupt);
}

TEST(ReadyMarker, WritesThePrettyLayoutAtomically)
{
    TempFolder folder;
    // 3000000000 is above 2,147,483,647, so a size squeezed through a signed 32-bit integer would
    // come out wrong in the text.
    ASSERT_TRUE(write_ready_marker(folder.path(), { { "tokens.txt", 12 }, { "sub/encoder.onnx", 3000000000 } }));
    EXPECT_EQ(read_text(folder / ".tobrin-ready.json"), "{\n"
                                                        "  \"files\": [\n"
                                                        "    [\n"
                                                        "      \"tokens.txt\",\n"
                                                        "      12\n"
                                                        "    ],\n"
                                                        "    [\n"
                                                        "      \"sub/encoder.onnx\",\n"
                                                        "      3000000000\n"
                                                        "    ]\n"
                                                        "  ]\n"
                                                        "}");
    // The marker is written under a temporary name first, so that a reader never meets half of
    // one. The temporary file must be gone once the call succeeds.
    EXPECT_FALSE(std::filesystem::exists(folder / ".tobrin-ready.json.tmp"));
    // An empty list stays on one line. Such a marker can be written but never makes a model ready,
    // because the store reads an empty list as Corrupt.
    EXPECT_EQ(ready_marker_json({}), "{\n  \"files\": []\n}");

    // The writer does not create the model folder, so a missing one is reported as an Io error.
    auto missing = write_ready_marker(folder / "absent", { { "a", 1 } });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), EngineErrorKind::Io);
}

// The variable belongs to the whole process, so it is cleared at the start and again at the end.
// The checks are EXPECT and not ASSERT, so a failure still reaches that last clearing.
TEST(ModelsFolder, EnvironmentOrTheDataFolder)
{
    ::unsetenv("TOBRIN_MODELS_DIR");
    EXPECT_EQ(resolve_models_folder("/data"), std::filesystem::path("/data/models"));
    ::setenv("TOBRIN_MODELS_DIR", "", 1);
    // An empty value counts as unset. A set value is taken as it stands, with no "models"
    // appended.
    EXPECT_EQ(resolve_models_folder("/data"), std::filesystem::path("/data/models"));
    ::setenv("TOBRIN_MODELS_DIR", "/elsewhere/models", 1);
    EXPECT_EQ(resolve_models_folder("/data"), std::filesystem::path("/elsewhere/models"));
    ::unsetenv("TOBRIN_MODELS_DIR");
}

TEST(DownloadPercent, StaysWithinZeroToHundred)
{
    // A total of zero means the size is unknown or nothing is expected. It must give 0 and not
    // divide by zero.
    EXPECT_EQ(download_percent(10, 0), 0.0f);
    EXPECT_EQ(download_percent(0, 1000), 0.0f);
    EXPECT_EQ(download_percent(500, 1000), 50.0f);
    // More bytes than announced would be 200 percent, so the result is capped at 100.
    EXPECT_EQ(download_percent(2000, 1000), 100.0f);
}

TEST(Sha256File, DigestsKnownInputs)
{
    TempFolder folder;
    write_text(folder / "empty", "");
    write_text(folder / "abc", "abc");
    // 3,145,735 bytes make three full 1 MiB reads and one of 7 bytes. The digest is right only if
    // the short last read is hashed by its actual length and not by the buffer's.
    std::string big(3 * 1024 * 1024 + 7, 'a');
    write_text(folder / "big", big);
    EXPECT_EQ(sha256_file(folder / "empty", nullptr).value(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_file(folder / "abc", nullptr).value(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Spans several 1 MiB reads.
    EXPECT_EQ(sha256_file(folder / "big", nullptr).value(),
              "7d8aedf62548b6943c912ca5192d7a2c13322cd689d7a47d4b3944b4bb2e30c6");

    // The flag is already set and the file is empty, so cancelling has to be noticed even when
    // there is no data to loop over. A null pointer, as above, means the digest cannot be
    // cancelled.
    std::atomic<bool> cancel { true };
    auto cancelled = sha256_file(folder / "empty", &cancel);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), "download cancelled");

    auto missing = sha256_file(folder / "absent", nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), EngineErrorKind::Io);
}

TEST(ModelBase, TrimsSpacesAndTrailingSlashes)
{
    struct Case {
        const char* raw;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { nullptr, std::nullopt },
        { "", std::nullopt },
        { "   \t ", std::nullopt },
        { " http://127.0.0.1:8080/models/ ", "http://127.0.0.1:8080/models" },
        { "\u00A0http://mirror/\u3000", "http://mirror" },
        { "\u2003", std::nullopt },
        { "http://mirror//", "http://mirror" },
        { "http://mirror", "http://mirror" },
        { "http://mirror\xFF", std::nullopt },
    };
    // Streaming a null char pointer is undefined behaviour, hence the replacement text for the
    // unset case.
    for (const auto& c : cases)
        EXPECT_EQ(normalized_model_base(c.raw), c.expected) << (c.raw ? c.raw : "(unset)");
}

// A FIFO under the name of a record or a marker is a damaged file, not a reason to
// wait: nobody ever writes to these, so a blocking open would hold the listing for
// ever. Each row puts one FIFO into an otherwise usable folder.
TEST(ModelStoreFifo, FifoInAModelFolderReadsAsAnUnreadableFile)
{
    struct Case {
        std::string id;
        std::string fifo_name;
        std::size_t listed;
    };
    // Catalog models are listed whatever their folder holds, so those rows stay at 14. A custom
    // model depends on its record: a FIFO in place of model.json hides it, while one in place of
    // the marker leaves it listed as the fifteenth.
    const Case cases[] = {
        { "custom-a", "model.json", 14 }, // the custom model is not listed
        { "whisper-base", "model.json", 14 },
        { "whisper-base", std::string(kReadyMarkerName), 14 },
        { "custom-a", std::string(kReadyMarkerName), 15 }, // listed, not downloaded
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + "/" + c.fifo_name);
        TempFolder folder;
        ModelStore store(folder.path(), builtin_catalog());
        // Also creates the model folder, which must exist before the FIFO can be placed in it.
        write_text(folder / c.id / "ggml-base.bin", "xxxxx");
        // Skipped when the FIFO itself is to be model.json, since a regular file would already
        // occupy that name.
        if (c.id == "custom-a" && c.fifo_name != "model.json")
            write_text(folder / c.id / "model.json", custom_record(c.id));
        testing::FifoWithoutWriter fifo(folder / c.id / c.fifo_name);

        std::vector<ModelInfo> models;
        // Starts as Ready, so the NotDownloaded expected below can only have come from the store.
        ModelStatus status { ModelStatusKind::Ready };
        ASSERT_TRUE(fifo.call_returns_within(std::chrono::seconds(30), [&] {
            models = store.all_models();
            status = store.model_status(c.id);
        })) << "the store waited on the FIFO";
        EXPECT_EQ(models.size(), c.listed);
        EXPECT_EQ(status.kind, ModelStatusKind::NotDownloaded);
    }
}

// A huge record or marker (here a sparse terabyte) is a damaged file too: it is refused
// by its size, never read into memory, and the listing goes on.
TEST(ModelStoreOversized, HugeRecordOrMarkerReadsAsAnUnreadableFile)
{
    struct Case {
        std::string id;
        std::string huge_name;
        std::size_t listed;
    };
    const Case cases[] = {
        { "custom-a", "model.json", 14 },
        { "whisper-base", std::string(kReadyMarkerName), 14 },
        { "custom-a", std::string(kReadyMarkerName), 15 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + "/" + c.huge_name);
        TempFolder folder;
        ModelStore store(folder.path(), builtin_catalog());
        write_text(folder / c.id / "ggml-base.bin", "xxxxx");
        std::string record = c.id == "custom-a" ? custom_record(c.id) : std::string();
        if (!record.empty())
            write_text(folder / c.id / "model.json", record);
        // At its normal size this marker would be Corrupt for its empty list. Getting
        // NotDownloaded instead shows that the oversized file was turned down before its content
        // was judged.
        write_text(folder / c.id / c.huge_name, c.huge_name == "model.json" ? record : R"({"files":[]})");
        // Extends the file to 2^40 bytes without writing them, so it takes hardly any disk space
        // where sparse files are supported. The cast makes the shift happen in a type wide enough
        // for it.
        std::filesystem::resize_file(folder / c.id / c.huge_name, std::uintmax_t(1) << 40);

        EXPECT_EQ(store.all_models().size(), c.listed);
        EXPECT_EQ(store.model_status(c.id).kind, ModelStatusKind::NotDownloaded);
    }
}

TEST(CustomModelSlug, MakesIdsFromFileStems)
{
    struct Case {
        std::string stem;
        std::string slug;
    };
    // Leading "ggml-" prefixes are removed, even repeated ones, before lowering the case, so
    // "GGML-Base" keeps its prefix. Each unusable character then becomes one dash, as the two
    // bytes of \xC3\xA8 do in "mod-le". Dashes are trimmed at the ends but not merged inside: "My
    // Model (v2)" gives "my-model--v2". The slug can be empty, which leaves nothing to build an id
    // from.
    const Case cases[] = {
        { "ggml-large-v3-turbo", "large-v3-turbo" },
        { "My Model (v2)", "my-model--v2" },
        { "ggml-ggml-base.en", "base.en" },
        { "Mod\xC3\xA8le", "mod-le" },
        { "ggml-", "" },
        { "GGML-Base", "ggml-base" },
        { "--x--", "x" },
        { "\xF0\x9F\x98\x80 smile", "smile" },
        { "bad\xFF", "bad" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(custom_model_slug(c.stem), c.slug) << c.stem;
}

} // namespace
} // namespace tobrin::engine
