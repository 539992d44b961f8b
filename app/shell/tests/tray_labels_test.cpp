/*
 * Follows a language from the environment to the texts of the tray: reading the locale variables,
 * matching a tag to a catalog code, loading and parsing that catalog, and caching the result.
 * Matching is lenient and ends at English, while loading takes exact codes and parsing refuses a
 * section with a single fault. The fallback for a damaged catalog sits in the cache, which asks
 * its loader for English and, if that fails too, hands out empty texts. The last test changes the
 * environment of the whole process and puts it back at its end.
 */
#include "app/shell/tests/english_labels.h"
#include "app/shell/tray_catalogs.h"
#include "app/shell/tray_labels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

using namespace tobrin::app;

using tobrin::testing::english_tray_labels;

namespace {

// A complete section with all sixteen texts. The `json` delimiter is needed because "Gemini
// (cloud)" contains a parenthesis followed by a quote, which would end a plain raw string. The
// damage cases below search for the "none" member exactly as it is written here, so a change to it
// has to be made there too.
constexpr const char* kFrenchTray = R"json({"tray":{"idle":"Prêt","listening":"Écoute…","transcribing":"Transcription…",
"error":"Un problème est survenu","start":"Démarrer la dictée","stop":"Arrêter la dictée",
"pasteLast":"Coller la dernière dictée","model":"Modèle","gemini":"Gemini (cloud)","none":"aucun",
"open":"Ouvrir Tobrin","updates":"Rechercher des mises à jour","quit":"Quitter Tobrin",
"modelMissing":"Modèle non téléchargé : ouvrez Tobrin","modelDownloading":"Téléchargement du modèle…",
"modelDamaged":"Modèle endommagé : ouvrez Tobrin"}})json";

} // namespace

TEST(MatchLocale, MapsLanguageTagsToCatalogCodes)
{
    // Case and the choice of "-" or "_" do not matter. For Chinese, Hant, TW, HK or MO leads to
    // "zh-TW" and the rest to "zh"; the script wins over the region, so "zh-Hant-CN" is "zh-TW".
    // The old code "iw" becomes "he", and a tag with no catalog, or an empty one, gives "en".
    const std::pair<const char*, const char*> cases[] = {
        { "en-US", "en" },
        { "pt_BR", "pt" },
        { "PT-br", "pt" },
        { "iw-IL", "he" },
        { "he", "he" },
        { "zh-CN", "zh" },
        { "zh-Hans-SG", "zh" },
        { "zh-TW", "zh-TW" },
        { "zh_HK", "zh-TW" },
        { "zh-Hant-CN", "zh-TW" },
        { "ZH-MO", "zh-TW" },
        { "zh", "zh" },
        { "nb-NO", "en" },
        { "yue-HK", "en" },
        { "fil", "en" },
        { "x", "en" },
        { "", "en" },
        { "zho", "zh" },
        { "zh-x-private-tw", "zh-TW" },
        { "de_DE", "de" },
        { "fr-CA", "fr" },
        { "uk", "uk" },
        { "ja-JP", "ja" },
        { "zz", "en" },
    };
    for (const auto& [tag, code] : cases) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(match_locale(tag), code);
    }
}

TEST(LoadTrayLabels, TakesOnlyCatalogCodesExactly)
{
    EXPECT_EQ(load_tray_labels("en"), english_tray_labels());
    // No case folding, no matching and no English fallback at this level: "zh-tw" fails although
    // "zh-TW" is a code. Callers holding a language tag have to match it first.
    for (const char* code : { "EN", "zh-tw", "zh-Hant", "xx", "" }) {
        SCOPED_TRACE(code);
        EXPECT_EQ(load_tray_labels(code), std::nullopt);
    }
}

// Every catalog the build found must give its texts: a broken one would otherwise
// quietly fall back to English for its language.
TEST(LoadTrayLabels, EveryCatalogOfTheBuildIsReadable)
{
    // Without this an empty list would pass, since the loop would check nothing.
    ASSERT_FALSE(tray_catalogs().empty());
    for (const auto& catalog : tray_catalogs()) {
        SCOPED_TRACE(std::string(catalog.code));
        auto labels = parse_tray_labels(catalog.text);
        ASSERT_TRUE(labels);
        EXPECT_TRUE(labels->listening.ends_with("…"));
        EXPECT_TRUE(labels->transcribing.ends_with("…"));
        EXPECT_NE(labels->open.find("Tobrin"), std::string::npos);
        EXPECT_NE(labels->quit.find("Tobrin"), std::string::npos);
        EXPECT_TRUE(labels->gemini.starts_with("Gemini"));
        EXPECT_NE(labels->model_missing.find("Tobrin"), std::string::npos) << "it says where to go";
        EXPECT_NE(labels->model_damaged.find("Tobrin"), std::string::npos) << "it says where to go";
        // Both texts send the user to Tobrin, so they have to differ for the user to tell the two
        // problems apart.
        EXPECT_NE(labels->model_damaged, labels->model_missing);
        EXPECT_TRUE(labels->model_downloading.ends_with("…"));
    }
}

// The build collects the tray texts again whenever a catalog changes: what the program
// shows is what the catalogs in the source tree say now, every text as written.
TEST(LoadTrayLabels, TheBuildHoldsTheCatalogsAsTheyAreNow)
{
    // Keyed by code, so the order in which the folder is listed has no effect on the comparison.
    std::map<std::string, std::optional<Labels>> in_folder;
    for (const auto& entry : std::filesystem::directory_iterator(TOBRIN_LOCALES_DIR)) {
        if (entry.path().extension() != ".json")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The file name without its extension is the code: "zh-TW.json" gives "zh-TW".
        in_folder[entry.path().stem().string()] = parse_tray_labels(text);
    }
    std::map<std::string, std::optional<Labels>> built;
    for (const auto& catalog : tray_catalogs())
        built[std::string(catalog.code)] = parse_tray_labels(catalog.text);
    ASSERT_EQ(in_folder.size(), catalog_codes().size());
    // Compares codes and texts together. A catalog unreadable on both sides would be equal here as
    // nullopt; the test above is the one that demands readable catalogs.
    EXPECT_EQ(built, in_folder);
}

TEST(ParseTrayLabels, RefusesADamagedSection)
{
    EXPECT_TRUE(parse_tray_labels(kFrenchTray));
    EXPECT_TRUE(parse_tray_labels(std::string(" \r\n\t") + kFrenchTray + "\n"));
    // Members outside the tray section, and unknown ones inside it, are ignored even when they are
    // not strings.
    EXPECT_TRUE(parse_tray_labels(R"({"pages":{"x":1},"tray":{"idle":"a","listening":"b","transcribing":"c",
        "error":"d","start":"e","stop":"f","pasteLast":"g","model":"h","gemini":"i","none":"j","open":"k",
        "updates":"l","quit":"m","modelMissing":"n","modelDownloading":"o","modelDamaged":"p","extra":42}})"));

    std::string full = kFrenchTray;
    // Works on a fresh copy, so each case has exactly one fault. If `from` is not found, replace
    // throws std::out_of_range and the test fails rather than checking an undamaged text.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = full;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // For "tray given twice", substr(1) drops the opening brace of the full text, so its tray
    // section follows the empty one within the same object.
    const std::pair<const char*, std::string> broken[] = {
        { "member missing", replaced(R"("none":"aucun",)", "") },
        { "member a number", replaced(R"("aucun")", "3") },
        { "member null", replaced(R"("aucun")", "null") },
        { "member given twice", replaced(R"("none":"aucun",)", R"("none":"aucun","none":"rien",)") },
        { "tray given twice", std::string(R"({"tray":{},)") + full.substr(1) },
        { "tray not an object", R"({"tray":["Prêt"]})" },
        { "no tray", R"({"home":{}})" },
        { "text after the object", full + "x" },
        { "not JSON", "tray" },
        { "empty", "" },
        { "top level an array", "[" + full + "]" },
    };
    for (const auto& [name, text] : broken) {
        SCOPED_TRACE(name);
        EXPECT_EQ(parse_tray_labels(text), std::nullopt);
    }
}

TEST(TrayLabelCache, ReadsACatalogOncePerLanguageAndFallsBackToEnglish)
{
    // Logs each call of the loader, which is how the test tells a cached answer from a new read.
    std::vector<std::string> reads;
    auto french = parse_tray_labels(kFrenchTray);
    ASSERT_TRUE(french);
    TrayLabelCache cache([&](std::string_view code) -> std::optional<Labels> {
        reads.emplace_back(code);
        if (code == "fr")
            return french;
        if (code == "en")
            return english_tray_labels();
        return std::nullopt; // every other catalog is damaged
    });

    EXPECT_EQ(cache.labels_for("fr-CA"), *french);
    // A different tag but the same code "fr", so no second read follows.
    EXPECT_EQ(cache.labels_for("fr_FR"), *french);
    EXPECT_EQ(reads, (std::vector<std::string> { "fr" }));

    // A damaged catalog gives English, and the cache keeps it under the language's
    // own code: the catalog is not read again until the language changes.
    EXPECT_EQ(cache.labels_for("de-DE"), english_tray_labels());
    EXPECT_EQ(cache.labels_for("de"), english_tray_labels());
    EXPECT_EQ(reads, (std::vector<std::string> { "fr", "de", "en" }));

    // The cache holds one language at a time: German has replaced French, so French is read again.
    // The last read before this was "en", so a final "fr" proves a new call.
    EXPECT_EQ(cache.labels_for("fr"), *french);
    EXPECT_EQ(reads.back(), "fr");
}

TEST(TrayLabelCache, ShowsEmptyTextsWhenEvenEnglishCannotBeRead)
{
    TrayLabelCache cache([](std::string_view) { return std::optional<Labels> {}; });
    EXPECT_EQ(cache.labels_for("en-GB"), Labels {});
}

TEST(SystemUiLanguage, ReadsTheLocaleVariablesInTheirOrder)
{
    // A null pointer means the variable is unset, which differs from being set to an empty string.
    struct Env {
        const char* language;
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* expected;
    };
    // LANGUAGE comes first, then LC_ALL, LC_MESSAGES and LANG. Only the first entry of a LANGUAGE
    // list counts, and the encoding and modifier are cut off: "fr_CA.UTF-8@euro" gives "fr_CA". C
    // and POSIX name no language and give an empty string.
    const Env cases[] = {
        { nullptr, nullptr, nullptr, "de_DE.UTF-8", "de_DE" },
        { "pt_BR:en", nullptr, nullptr, "de_DE.UTF-8", "pt_BR" },
        { nullptr, "fr_CA.UTF-8@euro", "it_IT", "de_DE", "fr_CA" },
        { nullptr, nullptr, "it_IT.UTF-8", "de_DE", "it_IT" },
        { nullptr, nullptr, nullptr, "C.UTF-8", "" },
        { nullptr, nullptr, nullptr, "POSIX", "" },
        { "", "", "", nullptr, "" },
    };
    // The order must match `values` in the loop below, as both are read with the same index.
    const char* names[] = { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" };
    std::vector<std::optional<std::string>> saved;
    // Copied into strings because a later setenv may invalidate the pointer that getenv returned.
    for (const char* name : names)
        saved.push_back(std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    for (const auto& c : cases) {
        const char* values[] = { c.language, c.lc_all, c.lc_messages, c.lang };
        for (int i = 0; i < 4; ++i) {
            if (values[i])
                ::setenv(names[i], values[i], 1);
            else
                ::unsetenv(names[i]);
        }
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(system_ui_language(), c.expected);
    }
    // Later tests in the same process read this environment too. The loop above uses EXPECT, not
    // ASSERT, so a failed case still reaches this restore; a variable that was unset is removed
    // again, not left empty.
    for (int i = 0; i < 4; ++i) {
        if (saved[i])
            ::setenv(names[i], saved[i]->c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
}
