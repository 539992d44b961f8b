/*
 * Checks how a model from the catalog turns into the row a user interface shows, and how that row
 * and its status are written as JSON. The fixture opens a ModelStore on a temporary folder with
 * the built-in catalog, so the expected values follow the catalog and the rules in build_ui_model
 * together. The status and JSON tests use no store and fill in their inputs by hand.
 */
#include "tobrin-engine/store_ui.h"

#include "tobrin-base/testing/temp_folder.h"
#include "tobrin-engine/store.h"

#include <gtest/gtest.h>

namespace tobrin::engine {
namespace {

using testing::TempFolder;
using Texts = std::vector<std::string>;

class UiModelTest : public ::testing::Test {
protected:
    // Must stay above the store: members are built in order, and the store takes this folder's
    // path.
    TempFolder m_folder;
    ModelStore m_store { m_folder.path(), parse_catalog(builtin_catalog_json()).value() };

    // An id missing from the catalog makes value() throw, which fails the test instead of
    // comparing an empty row.
    UiModel row(const std::string& id, bool dedicated_gpu = false)
    {
        return build_ui_model(m_store, m_store.find_model(id).value(), dedicated_gpu);
    }
};

TEST_F(UiModelTest, ArabicRecommendationFollowsTheHardware)
{
    // Only one of these two models carries "ar" at a time: the turbo model with a dedicated GPU,
    // the Cohere model without one.
    EXPECT_EQ(row("whisper-large-v3-turbo-q5_0", true).recommended_for, Texts { "ar" });
    EXPECT_EQ(row("cohere-transcribe-int8", true).recommended_for, Texts {});
    EXPECT_EQ(row("whisper-large-v3-turbo-q5_0", false).recommended_for, Texts {});
    EXPECT_EQ(row("cohere-transcribe-int8", false).recommended_for, Texts { "ar" });
    // The parentheses keep the preprocessor from splitting the macro's arguments at the comma
    // inside the braces.
    for (bool flag : { false, true })
        EXPECT_EQ(row("nemotron-3.5-streaming-0.6b-560ms-int8", flag).recommended_for, (Texts { "ar", "en" }));
    EXPECT_EQ(row("sense-voice-small-int8").recommended_for, (Texts { "zh", "yue", "ja", "ko" }));
}

TEST_F(UiModelTest, OnlyMultilingualWhisperModelsWithoutTurboTranslate)
{
    struct Case {
        const char* id;
        bool translates;
    };
    // The two large-v3 ids differ only by "turbo", which pins that exclusion; the last two rows
    // pin other families.
    const Case cases[] = {
        { "whisper-base", true },
        { "whisper-small-q8_0", true },
        { "whisper-medium-q5_0", true },
        { "whisper-large-v3-q5_0", true },
        { "whisper-large-v3-turbo-q5_0", false },
        { "parakeet-tdt-0.6b-v2-int8", false },
        { "canary-180m-flash-int8", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(row(c.id).translates, c.translates) << c.id;
}

TEST_F(UiModelTest, CatalogRowCarriesFamilyWordCreditAndStatus)
{
    auto sense = row("sense-voice-small-int8");
    EXPECT_EQ(sense.family, "sensevoice");
    EXPECT_EQ(sense.backend, "sherpa");
    EXPECT_FALSE(sense.is_custom);
    // ASSERT rather than EXPECT, since the next line dereferences the credit.
    ASSERT_TRUE(sense.attribution);
    EXPECT_NE(sense.attribution->find("FunASR Model License 1.1"), std::string::npos);
    EXPECT_EQ(sense.status.kind, UiModelStatusKind::NotDownloaded);
    EXPECT_EQ(row("qwen3-asr-0.6b-int8").family, "qwen3asr");
    EXPECT_EQ(row("cohere-transcribe-int8").family, "cohere");
    EXPECT_TRUE(row("streaming-zipformer-ar-en-8lang").streaming);
}

TEST_F(UiModelTest, CustomModelsShowAsCustomWithoutCredit)
{
    // Starts as a catalog entry; only the id and the recommendations change before the row is
    // built, so the custom family word and the absent credit cannot come from another field.
    ModelInfo custom = m_store.find_model("parakeet-tdt-0.6b-v2-int8").value();
    custom.id = "custom-parakeet";
    // "ar" stands twice to show that both are dropped, not just the first.
    custom.recommended_for = { "ar", "de", "ar" };
    auto ui = build_ui_model(m_store, custom, true);
    EXPECT_EQ(ui.family, "custom");
    EXPECT_FALSE(ui.attribution);
    EXPECT_FALSE(ui.translates);
    EXPECT_TRUE(ui.is_custom);
    EXPECT_EQ(ui.recommended_for, Texts { "de" });

    custom.family = ModelFamily::Whisper;
    custom.languages = { "multi" };
    // With family and languages fixed, the id alone now decides: "turbo" in it turns translation
    // off.
    custom.id = "custom-large-v3-turbo";
    EXPECT_FALSE(build_ui_model(m_store, custom, false).translates);
    custom.id = "custom-large-v3";
    EXPECT_TRUE(build_ui_model(m_store, custom, false).translates);
}

TEST(UiModelStatus, DownloadBytesComeFromThePercent)
{
    using K = UiModelStatusKind;
    // 50 percent of 1000 bytes gives 500 downloaded.
    EXPECT_EQ(ui_model_status({ ModelStatusKind::Downloading, 50.0f }, 1000),
              (UiModelStatus { K::Downloading, 500, 1000 }));
    EXPECT_EQ(ui_model_status({ ModelStatusKind::Downloading, 0.0f }, 1000),
              (UiModelStatus { K::Downloading, 0, 1000 }));
    // A percent below zero counts as nothing downloaded, so the byte count stays at 0.
    EXPECT_EQ(ui_model_status({ ModelStatusKind::Downloading, -1.0f }, 1000),
              (UiModelStatus { K::Downloading, 0, 1000 }));
    EXPECT_EQ(ui_model_status({ ModelStatusKind::Ready }, 1000), (UiModelStatus { K::Ready }));
    EXPECT_EQ(ui_model_status({ ModelStatusKind::Corrupt }, 1000), (UiModelStatus { K::Corrupt }));
}

TEST(UiModelJson, KeysInThePageOrder)
{
    UiModel row;
    row.id = "custom-x";
    row.name = "X";
    row.family = "custom";
    row.backend = "whisper";
    row.languages = { "multi" };
    row.size_mb = 75;
    row.accuracy = 3;
    row.speed = 3;
    row.license = "unknown";
    row.is_custom = true;
    row.status = { UiModelStatusKind::Downloading, 5, 10 };
    // Comparing the whole text pins key order and spelling, an empty list as [] and an absent
    // credit as null.
    EXPECT_EQ(write_ui_model_json(row),
              R"({"id":"custom-x","name":"X","family":"custom","backend":"whisper","languages":["multi"],"sizeMb":75,)"
              R"("accuracy":3,"speed":3,"recommendedFor":[],"license":"unknown","attribution":null,"streaming":false,)"
              R"("translates":false,"isCustom":true,"status":{"kind":"downloading","downloaded":5,"total":10}})");
    // Outside a download the byte counts are left out, not written as zeros.
    EXPECT_EQ(write_ui_model_status_json({ UiModelStatusKind::NotDownloaded }), R"({"kind":"notDownloaded"})");
}

} // namespace
} // namespace tobrin::engine
