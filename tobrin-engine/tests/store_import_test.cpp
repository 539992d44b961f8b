/*
 * Imports generated whisper model files into a store and checks the folder each one leaves behind,
 * the errors for unusable input, and deletion. The fixture gives each test its own models folder,
 * download folder, store and slot recorder. A source is usually written with place(), passed to
 * import_model(), and the outcome is then read back both through the store and straight from disk.
 * The recorder keeps its list for a whole test, so the unloads of several imports and deletions
 * add up in it.
 */
#include "tobrin-engine/store.h"

#include "store_test_support.h"
#include "tobrin-base/testing/fifo_without_writer.h"
#include "tobrin-base/testing/temp_folder.h"
#include "tobrin-engine/store_ggml.h"
#include "tobrin-engine/store_ui.h"

#include <gtest/gtest.h>
#include <whisper.h>

namespace tobrin::engine {
namespace {

using test::make_whisper_file;
using test::RecordingSlots;
using test::sha256_hex;
using test::WhisperFileLayout;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

class ImportTest : public ::testing::Test {
protected:
    TempFolder m_folder;
    TempFolder m_downloads;
    // Built from m_folder.path(), so m_folder has to stay declared above it: members are
    // initialised in declaration order and destroyed in reverse.
    ModelStore m_store { m_folder.path(), parse_catalog(builtin_catalog_json()).value() };
    RecordingSlots m_slots;

    // Writing the same name again replaces the earlier file. The loops below rely on that to reuse
    // one path, and with it one model id.
    std::filesystem::path place(const std::string& name, const std::string& bytes)
    {
        auto path = m_downloads / name;
        write_text(path, bytes);
        return path;
    }
};

TEST_F(ImportTest, MakesAReadyCustomModel)
{
    std::string bytes = make_whisper_file();
    auto source = place("ggml-large-v3-turbo.bin", bytes);
    auto row = m_store.import_model(source, m_slots);
    ASSERT_TRUE(row) << row.error().message();

    // The id and the name both come from the file stem. The id drops the leading "ggml-" and gains
    // "custom-", while the name keeps the stem as it was.
    EXPECT_EQ(row->id, "custom-large-v3-turbo");
    EXPECT_EQ(row->name, "ggml-large-v3-turbo");
    EXPECT_EQ(row->family, "custom");
    EXPECT_TRUE(row->is_custom);
    EXPECT_FALSE(row->translates);
    EXPECT_FALSE(row->attribution);
    EXPECT_EQ(row->status.kind, UiModelStatusKind::Ready);
    // The unload is requested even on a first import, when no older model of that id exists. Later
    // counts include this entry.
    EXPECT_EQ(m_slots.unloaded(), std::vector<std::string> { "custom-large-v3-turbo" });

    auto folder = m_folder / "custom-large-v3-turbo";
    EXPECT_TRUE(read_text(folder / "model.bin") == bytes);
    EXPECT_EQ(read_text(folder / ".tobrin-ready.json"), ready_marker_json({ { "model.bin", bytes.size() } }));
    // The record is compared whole, so a new ModelInfo field that import fills in must be added
    // here. size_mb is 0 because the generated file is under half a megabyte and rounds down.
    ModelInfo expected {
        .id = "custom-large-v3-turbo",
        .name = "ggml-large-v3-turbo",
        .family = ModelFamily::Whisper,
        .backend = ModelBackend::Whisper,
        .languages = { "multi" },
        .size_mb = 0,
        .files = { ModelFile { "", sha256_hex(bytes), bytes.size(), "model.bin", false } },
        .accuracy = 3,
        .speed = 3,
        .recommended_for = {},
        .license = "unknown",
        .source = source.string(),
        .streaming = false,
    };
    // Compared as text, so the layout counts as well as the values. The two lookups after it then
    // show that the record survives being read back unchanged.
    EXPECT_EQ(read_text(folder / "model.json"), write_model_info_json(expected));
    EXPECT_EQ(m_store.find_ready_model("custom-large-v3-turbo"), expected);
    EXPECT_EQ(m_store.all_models().back(), expected);
}

TEST_F(ImportTest, SizeIsRoundedToWholeMegabytes)
{
    // A megabyte is 1,000,000 bytes here and halves round up: 1,499,999 gives 1 and 1,500,000
    // gives 2. The two sizes sit on either side of that step.
    for (auto [size, megabytes] : { std::pair<std::size_t, std::uint32_t> { 1'499'999, 1 }, { 1'500'000, 2 } }) {
        // The padding tensor stands in for one the model needs, keeping the count.
        auto source = place("size.bin", make_whisper_file({ .tensors = 49, .exact_size = size }));
        // Checks the generator first, so that a wrong size_mb cannot come from a source of the
        // wrong length.
        ASSERT_EQ(std::filesystem::file_size(source), size);
        auto row = m_store.import_model(source, m_slots);
        ASSERT_TRUE(row) << row.error().message();
        EXPECT_EQ(row->size_mb, megabytes) << size;
    }
}

TEST_F(ImportTest, RefusesFilesThatAreNotUsableModels)
{
    // Applies one change to an otherwise valid layout, so that the reason reported belongs to that
    // change alone.
    auto with = [](auto change) {
        WhisperFileLayout layout;
        change(layout);
        return make_whisper_file(layout);
    };
    std::string valid = make_whisper_file();
    struct Case {
        const char* why;
        std::string bytes;
        std::string reason;
    };
    // The hparams indexes follow the order of whisper.cpp's header: 4 is the number of audio
    // layers, 6 the text width and 10 the weight type. The reasons are compared in full, so
    // rewording a message in the validator means changing its row here.
    const Case cases[] = {
        { "three bytes", "lmg", "file too small" },
        { "GGUF", "GGUF\x03\0\0\0\0\0", "not a whisper.cpp ggml model" },
        { "header cut in the hyper-parameters", valid.substr(0, 20), "file too small" },
        { "unknown weight type", with([](auto& l) { l.hparams[10] = 99; }), "unsupported weight type 99" },
        { "all 32-bit floats", with([](auto& l) { l.hparams[10] = 0; }), "unsupported weight type 0" },
        { "text and audio widths differ", with([](auto& l) { l.hparams[6] = 16; }), "bad hyper-parameters" },
        { "negative layer count", with([](auto& l) { l.hparams[4] = -1; }), "bad hyper-parameters" },
        { "FFT size", with([](auto& l) { l.n_fft = 200; }), "bad mel filters" },
        { "more tokens than the vocabulary", with([](auto& l) { l.tokens = 101; }), "bad vocabulary" },
        { "cut inside the last tensor", valid.substr(0, valid.size() - 3), "file is truncated" },
        { "no tensors", with([](auto& l) { l.tensors = 0; }), "0 tensors where the model needs 50" },
        { "a tensor missing", with([](auto& l) { l.tensors = 49; }), "49 tensors where the model needs 50" },
    };
    // All rows share the name broken.bin and so would share the folder custom-broken. One look
    // after the loop therefore covers every case.
    for (const auto& c : cases) {
        auto source = place("broken.bin", c.bytes);
        auto row = m_store.import_model(source, m_slots);
        ASSERT_FALSE(row) << c.why;
        EXPECT_EQ(row.error().message(), "invalid model file " + source.string() + ": " + c.reason) << c.why;
    }
    EXPECT_FALSE(std::filesystem::exists(m_folder / "custom-broken"));
    // A refused file must not trigger an unload, otherwise a bad pick would drop a working model
    // of the same id from memory.
    EXPECT_TRUE(m_slots.unloaded().empty());

    // A source that cannot be read is an Io error, kept apart from the "invalid model file"
    // message for content that was read and refused.
    auto missing = m_store.import_model(m_downloads / "absent.bin", m_slots);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), EngineErrorKind::Io);

    // A FIFO with no writer is refused at once instead of holding the import.
    testing::FifoWithoutWriter fifo(m_downloads / "pipe.bin");
    // Filled inside the lambda. The assertion on call_returns_within ends the test before the
    // optional is dereferenced if the import did not return in time.
    std::optional<std::expected<UiModel, EngineError>> from_fifo;
    ASSERT_TRUE(fifo.call_returns_within(std::chrono::seconds(10),
                                         [&] { from_fifo = m_store.import_model(fifo.path(), m_slots); }));
    ASSERT_FALSE(*from_fifo);
    EXPECT_EQ(from_fifo->error().kind(), EngineErrorKind::Io);
}

TEST_F(ImportTest, AcceptsQuantisationVersionsOfKnownTypes)
{
    WhisperFileLayout layout;
    // ggml stores version * 1000 + type, so 2007 splits into version 2 and type 7. The bare 99 in
    // the refusal table has version 0 and a type that is not known.
    layout.hparams[10] = 2007; // Q8_0 written with quantisation version 2
    EXPECT_TRUE(validate_whisper_file(place("q8.bin", make_whisper_file(layout))));
}

// The check is only worth its place beside whisper.cpp's own loader: what it lets
// through loads, and the faults it refuses are ones the loader lets through.
TEST_F(ImportTest, CheckAgreesWithWhisperCppsLoader)
{
    // The log callback is global to the process, so whisper.cpp stays silent for tests that run
    // after this one too.
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    // Loads the weights on the CPU without creating an inference state, which is enough to learn
    // whether the loader accepts the file. whisper_free takes null, so a failed load needs no
    // branch of its own.
    auto loads = [](const std::filesystem::path& path) {
        auto params = whisper_context_default_params();
        params.use_gpu = false;
        whisper_context* context = whisper_init_from_file_with_params_no_state(path.c_str(), params);
        whisper_free(context);
        return context != nullptr;
    };
    std::string valid = make_whisper_file();
    auto good = place("good.bin", valid);
    EXPECT_TRUE(validate_whisper_file(good));
    EXPECT_TRUE(loads(good));

    // The loads() expectations on the cut and the empty file pin down whisper.cpp's behaviour, not
    // the store's. If one fails after a library update, the loader has become stricter and the
    // matching check may no longer be needed.
    auto cut = place("cut.bin", valid.substr(0, valid.size() - 3));
    EXPECT_FALSE(validate_whisper_file(cut));
    EXPECT_TRUE(loads(cut)) << "whisper.cpp no longer accepts a file cut inside its last tensor";

    auto empty = place("empty.bin", make_whisper_file({ .tensors = 0 }));
    EXPECT_FALSE(validate_whisper_file(empty));
    EXPECT_TRUE(loads(empty)) << "whisper.cpp no longer accepts a file without tensors";
}

TEST_F(ImportTest, CatalogIdIsAnUnusableName)
{
    auto catalog = parse_catalog(builtin_catalog_json()).value();
    // Takes the id that ggml-base.bin would receive: stem ggml-base, slug base, id custom-base.
    // Importing it would give two models one id, so the import is refused. The fixture's store
    // cannot be used because its catalog lacks this entry.
    catalog[0].id = "custom-base";
    ModelStore store(m_folder.path(), catalog);
    auto source = place("ggml-base.bin", make_whisper_file());
    auto row = store.import_model(source, m_slots);
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error().message(), "invalid model file " + source.string() + ": unusable file name");
}

TEST_F(ImportTest, ImportingAgainReplacesTheModelAndUnloadsTheOldOne)
{
    ASSERT_TRUE(m_store.import_model(place("tiny.bin", make_whisper_file()), m_slots));
    std::string bigger = make_whisper_file({ .tensors = 49, .exact_size = 200'000 });
    // The id depends on the file name and not on its folder or content, so a second tiny.bin from
    // elsewhere lands on custom-tiny again.
    TempFolder elsewhere;
    write_text(elsewhere / "tiny.bin", bigger);
    auto row = m_store.import_model(elsewhere / "tiny.bin", m_slots);
    ASSERT_TRUE(row);
    // One entry per import: the first is recorded although nothing was there to replace.
    EXPECT_EQ(m_slots.unloaded(), (std::vector<std::string> { "custom-tiny", "custom-tiny" }));
    EXPECT_TRUE(read_text(m_folder / "custom-tiny" / "model.bin") == bigger);
    // The record has to be rewritten along with the bytes. A stale model.json would still carry
    // the first file's digest.
    EXPECT_EQ(m_store.find_model("custom-tiny")->files[0].sha256, sha256_hex(bigger));
    EXPECT_EQ(m_store.model_status("custom-tiny").kind, ModelStatusKind::Ready);
}

// Picking the installed file itself (or a link to it) used to open it for writing as
// the copy's target, which emptied it, and then mark the empty model ready.
TEST_F(ImportTest, ImportingTheInstalledFileLeavesItInPlace)
{
    std::string bytes = make_whisper_file();
    // The stem has to be "model". The installed copy is always called model.bin, so picking it
    // yields custom-model, and only then do source and target coincide.
    auto original = place("model.bin", bytes);
    ASSERT_TRUE(m_store.import_model(original, m_slots));
    auto folder = m_folder / "custom-model";
    auto installed = folder / "model.bin";
    const std::string model_json = read_text(folder / "model.json");
    const std::string marker = read_text(folder / ".tobrin-ready.json");

    TempFolder links;
    // Hard links cannot cross filesystems, and this call throws if the two temporary folders are
    // on different ones. The symbolic link needs a subfolder because both links must be named
    // model.bin to give the same id.
    std::filesystem::create_hard_link(installed, links / "model.bin");
    std::filesystem::create_directory(links / "sym");
    std::filesystem::create_symlink(installed, links / "sym" / "model.bin");
    struct Case {
        const char* how;
        std::filesystem::path picked;
    };
    // Only the first row matches the target as text. A hard link cannot be resolved back to the
    // installed path at all, so the import has to compare the identity of the files, not their
    // paths.
    const Case cases[] = {
        { "the installed path", installed },
        { "a path through the folder", m_folder / "custom-model" / ".." / "custom-model" / "model.bin" },
        { "a hard link", links / "model.bin" },
        { "a symbolic link", links / "sym" / "model.bin" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        auto row = m_store.import_model(c.picked, m_slots);
        ASSERT_TRUE(row) << row.error().message();
        EXPECT_EQ(row->id, "custom-model");
        EXPECT_EQ(row->status.kind, UiModelStatusKind::Ready);
        EXPECT_TRUE(read_text(installed) == bytes) << "the file was changed";
        // An unchanged record also means that its source still names the original download and not
        // the path picked here.
        EXPECT_EQ(read_text(folder / "model.json"), model_json);
        EXPECT_EQ(read_text(folder / ".tobrin-ready.json"), marker);
    }
    // Nothing was replaced, so nothing needed unloading after the first import.
    EXPECT_EQ(m_slots.unloaded().size(), 1u);
    EXPECT_EQ(m_store.find_ready_model("custom-model")->files[0].sha256, sha256_hex(bytes));
}

TEST_F(ImportTest, ImportingTheInstalledFileCompletesAnUnfinishedImport)
{
    std::string bytes = make_whisper_file();
    auto original = place("model.bin", bytes);
    ASSERT_TRUE(m_store.import_model(original, m_slots));
    auto folder = m_folder / "custom-model";
    // Without the marker the folder looks like an import that stopped before its last step: the
    // model and its record are present, but the status is NotDownloaded.
    std::filesystem::remove(folder / ".tobrin-ready.json");
    ASSERT_EQ(m_store.model_status("custom-model").kind, ModelStatusKind::NotDownloaded);

    auto row = m_store.import_model(folder / "model.bin", m_slots);
    ASSERT_TRUE(row) << row.error().message();
    EXPECT_EQ(row->status.kind, UiModelStatusKind::Ready);
    EXPECT_TRUE(read_text(folder / "model.bin") == bytes);
    EXPECT_EQ(read_text(folder / ".tobrin-ready.json"), ready_marker_json({ { "model.bin", bytes.size() } }));
    auto model = m_store.find_ready_model("custom-model");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->files[0].sha256, sha256_hex(bytes));
    // The source comes from the record already in the folder. Taking the picked path would make
    // the model name itself as its origin.
    EXPECT_EQ(model->source, original.string()) << "the file's origin is kept";
}

TEST_F(ImportTest, DeleteRemovesTheFolderAfterUnloading)
{
    ASSERT_TRUE(m_store.import_model(place("tiny.bin", make_whisper_file()), m_slots));
    ASSERT_TRUE(m_store.delete_model("custom-tiny", m_slots));
    EXPECT_FALSE(std::filesystem::exists(m_folder / "custom-tiny"));
    // A custom model is known only through the model.json in its folder, so deleting the folder
    // makes the id unknown. The catalog model below stays known and merely goes back to
    // NotDownloaded.
    EXPECT_FALSE(m_store.find_model("custom-tiny"));
    EXPECT_EQ(m_slots.unloaded().back(), "custom-tiny");

    write_text(m_folder / "whisper-base" / "ggml-base.bin", "x");
    write_text(m_folder / "whisper-base" / ".tobrin-ready.json", R"({"files": [["ggml-base.bin", 1]]})");
    ASSERT_EQ(m_store.model_status("whisper-base").kind, ModelStatusKind::Ready);
    ASSERT_TRUE(m_store.delete_model("whisper-base", m_slots));
    EXPECT_EQ(m_store.model_status("whisper-base").kind, ModelStatusKind::NotDownloaded);

    // A usable id with no folder counts as deleted already, so repeating a deletion is not an
    // error.
    EXPECT_TRUE(m_store.delete_model("never-installed", m_slots));
}

TEST_F(ImportTest, DeleteRefusesIdsThatAreNoFolderName)
{
    // Lies directly in the models folder, where "." and "" would point if joined to its path. A
    // deletion that accepted either would take this file with it, and ".." would reach the folder
    // above.
    write_text(m_folder / "keep.txt", "x");
    for (std::string id : { "..", ".", "a/b", "" }) {
        auto deleted = m_store.delete_model(id, m_slots);
        ASSERT_FALSE(deleted) << id;
        EXPECT_EQ(deleted.error().message(), "unknown model id: " + id);
    }
    EXPECT_TRUE(std::filesystem::exists(m_folder / "keep.txt"));
}

} // namespace
} // namespace tobrin::engine
