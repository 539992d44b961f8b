// Where the program finds the files it ships, in each layout it runs from. The folder
// beside "share/<application id>" under ~/.local is the user's data folder: taking it
// for the program's own would have an installation write into it, and a user who
// empties it to start afresh lose the sounds and the voice-activity model.

#include "app/program/resources.h"

#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tobrin::app {
namespace {

using tobrin::testing::TempFolder;
using tobrin::testing::write_text;
namespace fs = std::filesystem;

TEST(ResourceFolder, IsTheProgramsOwnFolderBesideItsBinaryInEveryLayout)
{
    const std::string data_folder = std::string("share/") + TOBRIN_APP_ID;
    struct Case {
        const char* name;
        std::vector<std::string> files; // made in a fresh folder
        std::string executable;
        std::optional<std::string> expected; // relative to the fresh folder
    };
    const Case cases[] = {
        { "an installation in a prefix",
          { "usr/local/bin/tobrin", "usr/local/share/tobrin/sounds/start.wav",
            "usr/local/share/tobrin/silero_vad.onnx" },
          "usr/local/bin/tobrin",
          "usr/local/share/tobrin" },
        { "~/.local: the data folder beside it is not the program's",
          { "home/.local/bin/tobrin", "home/.local/share/tobrin/sounds/start.wav",
            "home/.local/" + data_folder + "/settings.json" },
          "home/.local/bin/tobrin",
          "home/.local/share/tobrin" },
        { "~/.local with only the user's data folder: nothing of the program's",
          { "home/.local/bin/tobrin", "home/.local/" + data_folder + "/sounds/start.wav",
            "home/.local/" + data_folder + "/silero_vad.onnx" },
          "home/.local/bin/tobrin",
          std::nullopt },
        { "a self-updating prefix of its own",
          { "opt/tobrin/bin/tobrin", "opt/tobrin/lib/tobrin/libtobrin-program.so",
            "opt/tobrin/share/tobrin/sounds/start.wav" },
          "opt/tobrin/bin/tobrin",
          "opt/tobrin/share/tobrin" },
        { "a portable copy: its data folder beside the binary is not the program's",
          { "copy/bin/tobrin", "copy/bin/portable", "copy/bin/data/settings.json",
            "copy/share/tobrin/sounds/start.wav" },
          "copy/bin/tobrin",
          "copy/share/tobrin" },
        { "the build tree",
          { "build/bin/tobrin", "build/share/tobrin/silero_vad.onnx" },
          "build/bin/tobrin",
          "build/share/tobrin" },
        { "a binary whose resources were removed", { "bare/bin/tobrin" }, "bare/bin/tobrin", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        for (const auto& file : c.files)
            write_text(root / file, "x");
        auto found = resource_folder_beside(root / c.executable);
        if (c.expected)
            EXPECT_EQ(found, std::optional<fs::path>(root / *c.expected));
        else
            EXPECT_EQ(found, std::nullopt);
    }
    EXPECT_EQ(resource_folder_beside("tobrin"), std::nullopt);
}

} // namespace
} // namespace tobrin::app
