/*
 * Checks everything between asking for a model and holding an engine: the thread count, the search
 * for model files, the choice of device, and load itself. The first groups call free functions
 * with plain values or small temporary folders. The LoadTest group works through a ModelStore:
 * install_model writes a model into the fixture's folder, load_model asks for it by id, and the
 * test inspects the engine or the EngineError that comes back. Most file contents there are just
 * "x", since those cases are about which names exist; the whisper cases read a real tiny model.
 */
#include "tobrin-engine/engine.h"

#include "tobrin-engine/store.h"
#include "tobrin-engine/tests/engine_test_models.h"
#include "tobrin-engine/whisper_engine.h"

#include "tobrin-base/testing/temp_folder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sched.h>
#include <vector>

namespace tobrin::engine {
namespace {

using testing::install_model;
using testing::model_info;
using tobrin::testing::TempFolder;
using tobrin::testing::write_text;

// Reads the whole file unchanged, zero bytes included. A file that can't be opened gives an empty
// string and no error, so a missing test model first shows up as a failed load.
std::string file_bytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

TEST(EngineThreadCount, IsHalfTheProcessorsBetweenOneAndEight)
{
    // Halves round down, then the limits apply: 3 gives 1, 12 gives 6, and 24 would give 12 but
    // stops at 8. Zero processors is a case of its own and gives 2, not the lower limit of 1.
    constexpr std::pair<unsigned, unsigned> cases[] = {
        { 0, 2 }, { 1, 1 }, { 2, 1 }, { 3, 1 }, { 4, 2 }, { 12, 6 }, { 16, 8 }, { 24, 8 }, { 1024, 8 },
    };
    for (auto [processors, threads] : cases)
        EXPECT_EQ(engine_thread_count(processors), threads) << processors << " processors";
    // Without an argument the count depends on the machine running the test, so only the limits
    // can be checked.
    EXPECT_GE(engine_thread_count(), 1u);
    EXPECT_LE(engine_thread_count(), 8u);
}

// Under a CPU limit the count follows the processors the thread may use, not the
// machine's: four threads on a two-processor cpuset only take turns.
TEST(EngineThreadCount, FollowsTheProcessorsThisThreadMayRunOn)
{
    // Process id 0 means the calling thread. Its mask is kept because the test narrows it and has
    // to put it back.
    cpu_set_t original;
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    // Processor numbers may have gaps or start above 0 in a container, so the limited masks are
    // built from the numbers found here and not from 0 upwards.
    std::vector<int> usable;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &original))
            usable.push_back(cpu);
    }
    // Tries 1, 2, 4 and all usable processors, leaving out sizes the machine can't offer. With two
    // usable processors it runs 1, 2 and 2 again, and skips 4.
    for (std::size_t allowed : { std::size_t { 1 }, std::size_t { 2 }, std::size_t { 4 }, usable.size() }) {
        if (allowed > usable.size())
            continue;
        cpu_set_t limited;
        CPU_ZERO(&limited);
        for (std::size_t i = 0; i < allowed; ++i)
            CPU_SET(usable[i], &limited);
        ASSERT_EQ(::sched_setaffinity(0, sizeof limited, &limited), 0);
        // The expected value comes from the overload tested above, so this checks only that the
        // number of allowed processors is what gets counted.
        EXPECT_EQ(engine_thread_count(), engine_thread_count(static_cast<unsigned>(allowed)))
            << allowed << " processors allowed";
    }
    // Later tests run on this same thread, and threads they start inherit its mask, so the narrow
    // one must not stay.
    ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
}

TEST(ModelFiles, FindsRequiredFilesByTheirNames)
{
    TempFolder folder;
    write_text(folder / "tokens.txt", "a 0\n");
    // A directory with the exact name looked for; a check for mere existence would accept it.
    std::filesystem::create_directory(folder / "encoder.onnx");
    write_text(folder / "decoder.onnx", "x");
    write_text(folder / "joiner.onnx", "x");
    write_text(folder / "joiner.int8.onnx", "x");

    EXPECT_EQ(require_model_file(folder.path(), "tokens.txt"), (folder / "tokens.txt").string());
    // A folder of that name is not the file.
    auto folder_named_file = require_onnx_file(folder.path(), "encoder");
    ASSERT_FALSE(folder_named_file);
    EXPECT_EQ(folder_named_file.error().message(),
              fmt::format("invalid model file {}: missing encoder.onnx", folder.path().string()));
    EXPECT_EQ(require_onnx_file(folder.path(), "decoder"), (folder / "decoder.onnx").string());
    // The quantized file wins when both exist.
    EXPECT_EQ(require_onnx_file(folder.path(), "joiner"), (folder / "joiner.int8.onnx").string());

    // Links are followed: one that leads to a regular file counts as that file, and one whose
    // target is absent counts as missing.
    std::filesystem::create_symlink(folder / "tokens.txt", folder / "linked.txt");
    EXPECT_TRUE(require_model_file(folder.path(), "linked.txt"));
    std::filesystem::create_symlink(folder / "absent", folder / "dangling.txt");
    EXPECT_FALSE(require_model_file(folder.path(), "dangling.txt"));
}

TEST(ModelFiles, FindsExactlyOneOnnxFileByPrefix)
{
    TempFolder folder;
    // Each prefix stands for one outcome. "encoder" has one match. "decoder" has two, and here the
    // int8 file is not preferred as it is in require_onnx_file, so the choice is refused. "joiner"
    // has none: one name ends in .txt, one starts with a capital, and one holds the byte FF.
    write_text(folder / "encoder-epoch-99-avg-1.onnx", "x");
    write_text(folder / "decoder-epoch-99-avg-1.int8.onnx", "x");
    write_text(folder / "decoder-epoch-99-avg-1.onnx", "x");
    write_text(folder / "joiner.onnx.txt", "x");
    write_text(folder / "Joiner.onnx", "x");
    write_text(folder / std::string("joiner\xFF.onnx"), "x");

    EXPECT_EQ(find_onnx_by_prefix(folder.path(), "encoder"), (folder / "encoder-epoch-99-avg-1.onnx").string());
    auto several = find_onnx_by_prefix(folder.path(), "decoder");
    ASSERT_FALSE(several);
    EXPECT_EQ(several.error().message(),
              fmt::format("invalid model file {}: several decoder*.onnx", folder.path().string()));
    // Case counts, and names that are not UTF-8 are skipped.
    auto missing = find_onnx_by_prefix(folder.path(), "joiner");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              fmt::format("invalid model file {}: missing joiner*.onnx", folder.path().string()));

    // A folder that can't be listed is an i/o error, which keeps it apart from a readable folder
    // without a match.
    auto unlisted = find_onnx_by_prefix(folder / "absent", "encoder");
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error().kind(), EngineErrorKind::Io);
}

TEST(ModelFiles, RefusesPathsThatAreNotUtf8)
{
    // E9 is é in Latin-1, but in UTF-8 it opens a three-byte character that never comes. The path
    // is refused, and its message still shows it with U+FFFD in that place. The same name in
    // proper UTF-8 passes through unchanged.
    auto result = path_to_utf8(std::filesystem::path("/models/caf\xE9"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "invalid model file /models/caf\uFFFD: non UTF-8 path");
    EXPECT_EQ(path_to_utf8("/models/café"), "/models/café");
    EXPECT_EQ(sherpa_load_error("/m").message(), "invalid model file /m: sherpa-onnx could not load the model");
}

TEST(WhisperDevice, FollowsTheAcceleratorChoice)
{
    // The integrated GPU comes first, at index 0, so a choice that simply took the first device
    // would fail the automatic case with both present.
    GpuDevice integrated { "Intel(R) UHD Graphics", "Vulkan", "Intel", 0, true, {}, {} };
    GpuDevice dedicated { "NVIDIA GeForce RTX 3060", "Vulkan", "NVIDIA", 1, false, {}, {} };

    // Only an integrated GPU: Auto stays on the CPU, Gpu(0) uses it.
    EXPECT_EQ(choose_whisper_device(Accelerator::automatic(), { integrated }), std::nullopt);
    EXPECT_EQ(choose_whisper_device(Accelerator::gpu(0), { integrated }), integrated);
    EXPECT_EQ(choose_whisper_device(Accelerator::automatic(), { integrated, dedicated }), dedicated);
    EXPECT_EQ(choose_whisper_device(Accelerator::cpu(), { integrated, dedicated }), std::nullopt);

    // An index that was asked for by number and isn't there is an error. Only the automatic choice
    // may fall back to the CPU, which is the empty result, as with no devices at all below.
    auto absent = choose_whisper_device(Accelerator::gpu(3), { integrated, dedicated });
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message(), "no GPU with index 3");
    EXPECT_EQ(choose_whisper_device(Accelerator::automatic(), {}), std::nullopt);
}

// Gives each test its own empty models folder and a store over it that knows the built-in catalog,
// so nothing installed by one test is seen by another.
class LoadTest : public ::testing::Test {
protected:
    LoadTest()
        : m_store(m_models.path(), *parse_catalog(builtin_catalog_json()))
    {
    }

    // The CPU is the default so that results don't depend on the graphics hardware of the machine;
    // tests about devices pass their own choice.
    std::expected<std::unique_ptr<Engine>, EngineError> load_model(std::string_view id,
                                                                   Accelerator accelerator = Accelerator::cpu())
    {
        return load(m_store, id, accelerator, {});
    }

    // Must stay declared before m_store: members are built in this order, and the store is given
    // this folder's path. On the way out the store goes first, then the folder.
    TempFolder m_models;
    ModelStore m_store;
};

TEST_F(LoadTest, RefusesModelsThatAreUnknownMissingOrStreaming)
{
    auto unknown = load_model("no-such-model");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), EngineErrorKind::UnknownModel);

    auto absent = load_model("whisper-base");
    ASSERT_FALSE(absent);
    // Comparing whole errors covers the kind and the model id together.
    EXPECT_EQ(absent.error(), EngineError::not_downloaded("whisper-base"));

    // Installed, but with none of its files: refused before any file is looked at.
    install_model(m_models.path(), *m_store.find_model("streaming-zipformer-ar-en-8lang"), {});
    auto streaming = load_model("streaming-zipformer-ar-en-8lang");
    ASSERT_FALSE(streaming);
    EXPECT_EQ(streaming.error().message(),
              "model streaming-zipformer-ar-en-8lang is a streaming model; open it with load_streaming");
}

TEST_F(LoadTest, LoadsAWhisperModelOnTheCpu)
{
    install_model(m_models.path(), model_info("tiny", ModelFamily::Whisper, { "multi" }),
                  { { "model.bin", file_bytes(TOBRIN_TINY_WHISPER_MULTILINGUAL) } });
    auto engine = load_model("tiny");
    ASSERT_TRUE(engine) << engine.error().message();
    // The cast shows that load picked the whisper engine, and uses_gpu then tells where it runs.
    auto* whisper = dynamic_cast<WhisperEngine*>(engine->get());
    ASSERT_NE(whisper, nullptr);
    EXPECT_FALSE(whisper->uses_gpu());

    // Auto on a machine without a dedicated GPU is the CPU as well.
    auto automatic = load_model("tiny", Accelerator::automatic());
    ASSERT_TRUE(automatic);
    // Checked only where no GPU is listed at all; with one present, the automatic choice may
    // rightly use it.
    if (list_gpu_devices().empty()) {
        EXPECT_FALSE(dynamic_cast<WhisperEngine*>(automatic->get())->uses_gpu());
    }
}

TEST_F(LoadTest, ReportsWhisperFilesItCannotUse)
{
    auto info = model_info("broken", ModelFamily::Whisper, { "multi" });
    // Hyper-parameters cut short: whisper.cpp itself would abort the process here.
    std::string truncated = file_bytes(TOBRIN_TINY_WHISPER_MULTILINGUAL).substr(0, 20);
    auto folder = install_model(m_models.path(), info, { { "model.bin", truncated } });
    auto broken = load_model("broken");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), EngineErrorKind::InvalidModel);
    // The detail names the file that failed, not the model's folder.
    EXPECT_EQ(broken.error().detail(), (folder / "model.bin").string());

    auto no_files = model_info("no-files", ModelFamily::Whisper, { "multi" });
    // With no file listed in the model's info there is nothing to open, so the error names the
    // folder instead. install_model still writes a placeholder, so the model counts as installed
    // and the refusal comes from load.
    no_files.files.clear();
    auto empty_folder = install_model(m_models.path(), no_files, {});
    auto refused = load_model("no-files");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), EngineError::invalid_model(empty_folder, "no model file"));
}

TEST_F(LoadTest, AMissingGpuIsNoGpu)
{
    install_model(m_models.path(), model_info("tiny", ModelFamily::Whisper, { "multi" }),
                  { { "model.bin", file_bytes(TOBRIN_TINY_WHISPER_MULTILINGUAL) } });
    // The model is the same one that loads on the CPU above, so the GPU index is the only thing
    // left to fail. It must not fall back to the CPU.
    auto engine = load_model("tiny", Accelerator::gpu(99));
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error(), EngineError::no_gpu(99));
}

// Each row supplies the files up to some point in the search order, and the error must name the
// first one missing after it. In canary-half, tokens.txt and the int8 encoder are accepted, so
// decoder.onnx is reported. A missing model file is named in its plain form, although an int8 file
// would do as well.
TEST_F(LoadTest, SherpaFamiliesNeedTheirFilesInOrder)
{
    struct Case {
        const char* id;
        ModelFamily family;
        // File name and content, written into the model's folder.
        std::vector<std::pair<std::string, std::string>> files;
        std::string reason;
    };
    const Case cases[] = {
        // tokens.txt is looked for first, even when the encoder is missing too.
        { "canary", ModelFamily::Canary, {}, "missing tokens.txt" },
        { "canary-half",
          ModelFamily::Canary,
          { { "tokens.txt", "a 0\n" }, { "encoder.int8.onnx", "x" } },
          "missing decoder.onnx" },
        { "parakeet", ModelFamily::Parakeet, { { "tokens.txt", "a 0\n" } }, "missing encoder.onnx" },
        { "moonshine",
          ModelFamily::Moonshine,
          { { "tokens.txt", "a 0\n" }, { "preprocess.onnx", "x" } },
          "missing encode.onnx" },
        { "sense-voice", ModelFamily::SenseVoice, { { "tokens.txt", "a 0\n" } }, "missing model.onnx" },
        { "cohere", ModelFamily::CohereTranscribe, { { "tokens.txt", "a 0\n" } }, "missing encoder.onnx" },
        // qwen3_asr needs no tokens.txt, but its tokenizer must be a folder.
        { "qwen3",
          ModelFamily::Qwen3Asr,
          { { "conv_frontend.onnx", "x" }, { "encoder.onnx", "x" }, { "decoder.onnx", "x" }, { "tokenizer", "x" } },
          "missing tokenizer/" },
        { "qwen3-bare", ModelFamily::Qwen3Asr, {}, "missing conv_frontend.onnx" },
        // Not an offline family: said only once tokens.txt was found.
        { "whisper-sherpa", ModelFamily::Whisper, { { "tokens.txt", "a 0\n" } }, "not an offline sherpa-onnx model" },
        { "whisper-sherpa-bare", ModelFamily::Whisper, {}, "missing tokens.txt" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto info = model_info(c.id, c.family, { "en" });
        // model_info gives the Whisper family the whisper backend. Overriding it sends the two
        // whisper-sherpa rows down the sherpa path, where the family is refused; the other rows
        // have this backend already.
        info.backend = ModelBackend::Sherpa;
        // Rows share one models folder but have different ids, so each gets a folder of its own.
        auto folder = install_model(m_models.path(), info, c.files);
        auto engine = load_model(c.id);
        ASSERT_FALSE(engine);
        EXPECT_EQ(engine.error(), EngineError::invalid_model(folder, c.reason));
    }
}

} // namespace
} // namespace tobrin::engine
