// The models view's commands through the real handler on the real speech back end:
// the built-in catalog, models installed in a temporary folder, GPU lists the test
// chooses, the settings save path of the program.

#include "command_fixture.h"

#include "app/commands/model_downloads.h"
#include "app/dictation/dictation.h"
#include "app/speech/chunks.h"
#include "tobrin-audio/audio_file.h"
#include "tobrin-engine/catalog.h"
#include "tobrin-engine/tests/engine_test_models.h"
#include "tobrin-store/settings_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace tobrin;
using tobrin::testing::CommandFixture;
using tobrin::testing::SentEvent;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTurbo = "whisper-large-v3-turbo-q5_0"; // for Arabic with a dedicated GPU
constexpr std::string_view kCohere = "cohere-transcribe-int8";     // for Arabic without one

// Takes only what the accelerator cases vary and leaves the optional fields empty. The braces fill
// GpuDevice by position, so they have to follow the order of its fields.
engine::GpuDevice gpu(std::string name, std::uint32_t index, bool integrated)
{
    return { std::move(name), "Vulkan", std::nullopt, index, integrated, std::nullopt, std::nullopt };
}

// Reads in binary mode to keep the model's bytes as they are. A file that cannot be opened gives
// an empty string and no failure here.
std::string file_bytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// A fixture on the built-in catalog and the real engines, on a machine with `gpus`;
// downloads go to `model_base` when one is given (nothing is fetched here).
std::unique_ptr<CommandFixture> catalog_fixture(store::Settings settings, std::vector<engine::GpuDevice> gpus = {},
                                                std::optional<std::string> model_base = std::nullopt)
{
    // The fixture calls this factory with its models folder. The GPU list and the model base are
    // captured by value, and list_gpus takes a further copy, because the loaders go on being used
    // after both functions have returned.
    return std::make_unique<CommandFixture>(std::move(settings), [gpus, model_base](const fs::path& models) {
        auto loaders = app::default_speech_loaders();
        // Only the GPU listing is replaced; the engines' other loaders stay the real ones, so the
        // answers do not depend on the graphics hardware of the machine running the tests.
        loaders.list_gpus = [gpus] { return gpus; };
        engine::ModelStoreOptions options;
        // An empty base stands for none, whatever the environment says.
        options.model_base = model_base.value_or("");
        return std::make_shared<app::LocalSpeech>(models, *engine::parse_catalog(engine::builtin_catalog_json()),
                                                  loaders, app::SteadyNow {}, options);
    });
}

// Returns the first entry with this id, or null when none has it. The pointer leads into `rows`,
// so it may be followed only while the caller keeps that value alive and unchanged.
const nlohmann::ordered_json* row(const nlohmann::ordered_json& rows, std::string_view id)
{
    for (const auto& entry : rows)
        if (entry["id"] == id)
            return &entry;
    return nullptr;
}

bool recommends_arabic(const nlohmann::ordered_json& rows, std::string_view id)
{
    const auto* found = row(rows, id);
    // A missing row has to fail the test by itself: returned as a plain false, it would satisfy
    // the checks that expect no recommendation.
    if (!found) {
        ADD_FAILURE() << id << " is not listed";
        return false;
    }
    for (const auto& code : (*found)["recommendedFor"])
        if (code == "ar")
            return true;
    return false;
}

// The answer's value with its keys in the order they were written.
nlohmann::ordered_json ordered_value(CommandFixture& fixture, std::string_view command)
{
    auto answer = fixture.call(command);
    if (!answer) {
        // The ASSERT macros return without a value and cannot be used in this function, so the
        // refusal is recorded as a failure and a null value goes back. Looping over that null
        // finds no entries.
        ADD_FAILURE() << command << " refused: " << answer.error().message();
        return nullptr;
    }
    return nlohmann::ordered_json::parse(*answer);
}

// Writes straight into the models folder, past the commands, so no event or settings change comes
// from it. An id the catalog does not hold installs nothing and reports nothing; the caller's
// later checks have to show it.
void install(CommandFixture& fixture, std::string_view id)
{
    auto catalog = *engine::parse_catalog(engine::builtin_catalog_json());
    for (const auto& model : catalog)
        if (model.id == id)
            engine::testing::install_model(fixture.models.path(), model, {});
}

// Builds the exact payload text, since events are compared as strings: the key order and the
// absence of spaces count. Doubled braces print as single ones. The id goes in without JSON
// escaping, so it must not need any.
std::string status_changed(std::string_view id, std::string_view kind)
{
    return fmt::format(R"({{"id":"{}","status":{{"kind":"{}"}}}})", id, kind);
}

TEST(ModelCommands, TheAcceleratorSettingDecidesTheGpuInUseAndTheRecommendations)
{
    struct Case {
        std::string_view name;
        bool use_gpu;
        std::optional<std::uint32_t> gpu_device;
        std::vector<engine::GpuDevice> gpus;
        std::string_view using_gpu; // the JSON of "using"
    };
    // Card and Onboard both have index 0, so no case lists the two together.
    const auto card = gpu("Card", 0, false);
    const auto onboard = gpu("Onboard", 0, true);
    const auto second = gpu("Second", 1, false);
    // An integrated GPU is used only when its index is chosen; on automatic it counts as no GPU at
    // all. An index with no device behind it answers as automatic does, so 5 on a machine with one
    // card still gives that card. Switching the GPU off wins over whatever is listed.
    const Case cases[] = {
        { "switched off with a card", false, std::nullopt, { card }, "null" },
        { "automatic with a card", true, std::nullopt, { card }, R"({"index":0,"name":"Card","integrated":false})" },
        { "an index that does not exist", true, 5u, { card }, R"({"index":0,"name":"Card","integrated":false})" },
        { "automatic with only an integrated GPU", true, std::nullopt, { onboard }, "null" },
        { "the second of two", true, 1u, { onboard, second }, R"({"index":1,"name":"Second","integrated":false})" },
        { "the integrated one chosen",
          true,
          0u,
          { onboard, second },
          R"({"index":0,"name":"Onboard","integrated":true})" },
        { "no GPU at all", true, std::nullopt, {}, "null" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = store::default_settings();
        settings.use_gpu = c.use_gpu;
        settings.gpu_device = c.gpu_device;
        // The settings and the GPU list are handed over at construction, so each case needs a
        // fixture of its own.
        auto fixture = catalog_fixture(settings, c.gpus);

        auto info = ordered_value(*fixture, "get_accelerator_info");
        EXPECT_EQ(info["using"].dump(), c.using_gpu);
        EXPECT_EQ(info["devices"].size(), c.gpus.size()); // listed whatever the setting
        // The null test must come first, because indexing a null JSON value by key would turn it
        // into an object. A chosen integrated GPU is in use but not dedicated, so that case
        // expects the same recommendation as a machine without a GPU.
        bool dedicated = c.using_gpu != "null" && info["using"]["integrated"] == false;

        auto rows = ordered_value(*fixture, "list_models");
        EXPECT_EQ(recommends_arabic(rows, kTurbo), dedicated);
        EXPECT_EQ(recommends_arabic(rows, kCohere), !dedicated);
    }
}

TEST(ModelCommands, RowsAreTheCatalogInOrderWithTheirFifteenKeys)
{
    auto fixture = catalog_fixture(store::default_settings());
    install(*fixture, "whisper-base");
    auto rows = ordered_value(*fixture, "list_models");

    auto catalog = *engine::parse_catalog(engine::builtin_catalog_json());
    // Stops here on a different count, since the loop below indexes both lists with the same i.
    ASSERT_EQ(rows.size(), catalog.size());
    for (std::size_t i = 0; i < catalog.size(); ++i)
        EXPECT_EQ(rows[i]["id"], catalog[i].id);
    // The first row stands for the others here. Its keys are collected in the order they were
    // written, which ordered_json keeps and plain json would sort by name.
    std::vector<std::string> keys;
    for (const auto& [key, value] : rows.front().items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "name", "family", "backend", "languages", "sizeMb", "accuracy",
                                                "speed", "recommendedFor", "license", "attribution", "streaming",
                                                "translates", "isCustom", "status" }));
    EXPECT_EQ((*row(rows, "whisper-base"))["status"].dump(), R"({"kind":"ready"})");
    EXPECT_EQ((*row(rows, "whisper-small-q8_0"))["status"].dump(), R"({"kind":"notDownloaded"})");
}

TEST(ModelCommands, DeletingTheSelectedModelClearsOnlyTheMainSelection)
{
    auto settings = store::default_settings();
    settings.selected_model_id = "whisper-base";
    // The profile names the same model as the main selection, so the deletion below has the chance
    // to clear both and must clear just one.
    settings.profiles = { store::Profile { .name = "Meetings",
                                           .spoken_languages = { "en" },
                                           .engine_mode = store::EngineMode::Local,
                                           .model_id = "whisper-base" } };
    auto fixture = catalog_fixture(settings);
    install(*fixture, "whisper-base");
    install(*fixture, "whisper-small-q8_0");

    // Not selected: the status event only, the settings stay unwritten.
    EXPECT_EQ(fixture->call("delete_model", { { "id", "whisper-small-q8_0" } }), "null");
    // take_all empties the queue, so the check after the second deletion sees that deletion's
    // event alone.
    EXPECT_EQ(fixture->test.events->take_all(),
              (std::vector<SentEvent> {
                  { "", "model-status-changed", status_changed("whisper-small-q8_0", "notDownloaded") } }));
    EXPECT_TRUE(fixture->hooks->take_calls().empty());
    // The fixture got its settings in memory and nothing has saved them yet. A settings file at
    // this point could come only from the deletion.
    EXPECT_FALSE(fs::exists(fixture->test.folder.path() / store::kSettingsFileName));

    EXPECT_EQ(fixture->call("delete_model", { { "id", "whisper-base" } }), "null");
    EXPECT_EQ(
        fixture->test.events->take_all(),
        (std::vector<SentEvent> { { "", "model-status-changed", status_changed("whisper-base", "notDownloaded") } }));
    EXPECT_EQ(fixture->hooks->take_calls().back(), "settings_changed");
    EXPECT_FALSE(fs::exists(fixture->models.path() / "whisper-base"));
    // Read back from disk, to show that the cleared selection was saved and not just applied. The
    // last check of this test then compares the file with the settings in memory.
    auto saved = store::load_settings(fixture->test.folder.path());
    EXPECT_FALSE(saved.selected_model_id.has_value());
    // The profile still names the model and still dictates locally.
    ASSERT_EQ(saved.profiles.size(), 1u);
    EXPECT_EQ(saved.profiles[0].model_id, "whisper-base");
    EXPECT_EQ(saved.profiles[0].engine_mode, store::EngineMode::Local);
    EXPECT_EQ(saved, fixture->test.core->snapshot_settings());
}

// The profile's dictation finds no model: it asks the user for one, the way a
// dictation without a model does, and never reaches for the cloud instead.
TEST(ModelCommands, AProfileNamingADeletedModelAsksForAModel)
{
    auto settings = store::default_settings();
    settings.engine_mode = store::EngineMode::Gemini; // the main shortcut uses the cloud
    settings.selected_model_id = "whisper-base";
    settings.spoken_languages = { "en", "de" };
    settings.profiles = { store::Profile { .name = "Offline",
                                           .spoken_languages = { "en", "de" },
                                           .engine_mode = store::EngineMode::Local,
                                           .model_id = "whisper-base" } };
    auto fixture = catalog_fixture(settings);
    install(*fixture, "whisper-base");
    ASSERT_EQ(fixture->call("delete_model", { { "id", "whisper-base" } }), "null");

    // Number 1 gives the first profile: its Local engine replaces the main Gemini, and its model
    // id arrives in selected_model_id, although the deletion has cleared that field in the main
    // settings.
    auto profile = app::dictation_settings(fixture->test.core->snapshot_settings(), 1);
    EXPECT_EQ(profile.engine_mode, store::EngineMode::Local);
    EXPECT_EQ(profile.selected_model_id, "whisper-base");
    auto wav = fixture->test.folder.path() / "speech.wav";
    audio::AudioClip clip;
    // 16000 samples for a duration of one second, so the clip stands for 16 kHz sound. The same
    // clip is passed on twice, as samples and as a file.
    clip.samples.assign(16000, 0.2f);
    clip.duration_secs = 1.0f;
    ASSERT_TRUE(audio::write_wav(wav, clip).has_value());
    auto result = app::transcribe_in_chunks(fixture->test.core, profile, clip.samples, wav);
    ASSERT_FALSE(result.has_value());
    // This code shows that the profile's local engine was asked; the main settings' cloud engine
    // was not used in its place.
    EXPECT_EQ(result.error().code, "no_model");

    // The model list and the language check take the missing model in their stride.
    app::commands::ensure_language_id_model(fixture->test.core);
    EXPECT_TRUE(fixture->call("list_models").has_value());
}

TEST(ModelCommands, ADeletionTheBackEndRefusesChangesNothing)
{
    auto settings = store::default_settings();
    // The selection is set to one of the ids tried below. A deletion of ".." that got past the id
    // check would clear it, which the last check of this test would notice.
    settings.selected_model_id = "..";
    auto fixture = catalog_fixture(settings);
    install(*fixture, "whisper-base");
    auto outside = fixture->test.folder.path() / "keep.txt";
    tobrin::testing::write_text(outside, "keep");

    // Three of the ids are paths leading out of a folder and one is empty. Each must be refused as
    // an unknown id, with the id repeated as it was given, before files, settings or events are
    // touched.
    for (std::string_view id : { "..", "../keep.txt", "whisper-base/../..", "" }) {
        SCOPED_TRACE(id);
        EXPECT_EQ(refusal_text(fixture->call("delete_model", { { "id", id } })),
                  fmt::format("unknown model id: {}", id));
    }
    // Without the key the call fails while its arguments are read, so the text differs from that
    // for an unknown id.
    EXPECT_EQ(refusal_text(fixture->call("delete_model", {})),
              "invalid args `id` for command `delete_model`: command delete_model missing required key id");
    EXPECT_TRUE(fixture->test.events->take_all().empty());
    EXPECT_TRUE(fixture->hooks->take_calls().empty());
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(fixture->models.path() / "whisper-base"));
    EXPECT_EQ(fixture->test.core->snapshot_settings().selected_model_id, "..");
}

// A model put into the models folder by hand, outside the catalog, can be fetched again
// only from a configured model host. Without one it is the user's own, as an imported
// file is: listed as custom, so the page drops its row at the deletion's
// "notDownloaded" and reads a list that no longer names it. With one, its row stays
// and offers the download.
TEST(ModelCommands, AModelKnownOnlyFromItsFolderIsCustomUnlessAHostServesIt)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> model_base;
        bool custom;
    };
    const Case cases[] = {
        { "no model host", std::nullopt, true },
        { "a configured model host", "http://127.0.0.1:9/mirror", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fixture = catalog_fixture(store::default_settings(), {}, c.model_base);
        // This id is not in the built-in catalog, so the folder is the one place the back end can
        // learn of the model.
        auto info = engine::testing::model_info("hand-placed", engine::ModelFamily::Whisper, { "en" });
        engine::testing::install_model(fixture->models.path(), info, {});

        auto before = ordered_value(*fixture, "list_models");
        const auto* listed = row(before, info.id);
        // Has to stop the test on null, as the next checks follow the pointer.
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ((*listed)["isCustom"], c.custom);
        EXPECT_EQ((*listed)["status"]["kind"], "ready");
        // A catalog model is no custom one, host or not.
        const auto* catalog_row = row(before, "whisper-base");
        ASSERT_NE(catalog_row, nullptr);
        EXPECT_EQ((*catalog_row)["isCustom"], false);

        EXPECT_EQ(fixture->call("delete_model", { { "id", info.id } }), "null");
        EXPECT_EQ(
            fixture->test.events->take_all(),
            (std::vector<SentEvent> { { "", "model-status-changed", status_changed(info.id, "notDownloaded") } }));
        EXPECT_FALSE(fs::exists(fixture->models.path() / info.id));
        // The new list leaves the model out in both cases, host or not. The list is a temporary
        // that lives until the end of this statement, which is enough because the pointer is only
        // compared with null.
        EXPECT_EQ(row(ordered_value(*fixture, "list_models"), info.id), nullptr);
    }
}

TEST(ModelCommands, AnImportedModelIsAnnouncedThenAnsweredThenListedLast)
{
    auto fixture = catalog_fixture(store::default_settings());
    auto picked = fixture->test.folder.path() / "picked";
    fs::create_directories(picked);
    tobrin::testing::write_text(picked / "tiny.bin", "gg");
    tobrin::testing::write_text(picked / "other.bin", "RIFF0000WAVE");
    // `error` is the start of the expected message, not all of it. For the missing file just the
    // "i/o error: " part is fixed.
    struct Refused {
        fs::path file;
        std::string error;
    };
    // The first file, 2 bytes long, fails on its size. The second, with 12 bytes, gets past that
    // check and fails on its content, so each of the two reaches a different refusal.
    const Refused refused[] = {
        { picked / "tiny.bin", fmt::format("invalid model file {}: file too small", (picked / "tiny.bin").string()) },
        { picked / "other.bin",
          fmt::format("invalid model file {}: not a whisper.cpp ggml model", (picked / "other.bin").string()) },
        { picked / "missing.bin", "i/o error: " },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file.string());
        auto answer = fixture->call("import_custom_model", { { "path", c.file.string() } });
        ASSERT_FALSE(answer.has_value());
        EXPECT_TRUE(answer.error().message().starts_with(c.error)) << answer.error().message();
    }
    EXPECT_TRUE(fixture->test.events->take_all().empty());

    auto file = picked / "ggml-tiny-test.bin";
    // The real test model is copied under a name of the test's choosing because the id comes from
    // the file name: ggml-tiny-test.bin loses "ggml-" and ".bin" and gains "custom-", which gives
    // custom-tiny-test.
    tobrin::testing::write_text(file, file_bytes(TOBRIN_TINY_WHISPER_MULTILINGUAL));
    auto answer = fixture->call("import_custom_model", { { "path", file.string() } });
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    // Sent before the answer.
    EXPECT_EQ(fixture->test.events->take_all(),
              (std::vector<SentEvent> { { "", "model-status-changed", status_changed("custom-tiny-test", "ready") } }));
    auto model = nlohmann::ordered_json::parse(*answer);
    EXPECT_EQ(model["id"], "custom-tiny-test");
    EXPECT_EQ(model["family"], "custom");
    EXPECT_TRUE(model["attribution"].is_null());
    EXPECT_EQ(model["isCustom"], true);

    auto rows = ordered_value(*fixture, "list_models");
    // Comparing the dumped text makes the listed row and the command's answer agree in every key,
    // value and key order. Being last puts the import after the catalog's models.
    EXPECT_EQ(rows.back().dump(), model.dump());
}

} // namespace
