// What the sound server shows of the program: its client and its microphone stream
// carry the application's name, identifier and icon, which sound settings and the
// desktop's microphone indicator show. Read back with pactl, as a user's tools would.

#include "platform/linux/pulse_audio_host.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace tobrin::platform {
namespace {

using namespace std::chrono_literals;

std::string pactl_list(const std::string& kind)
{
    std::string out;
    FILE* pipe = ::popen(("pactl list " + kind + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 4096> buffer {};
    while (auto count = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), count);
    ::pclose(pipe);
    return out;
}

// The block of `pactl list <kind>` that belongs to this process, empty when none does.
std::string own_entry(const std::string& kind, const std::string& heading)
{
    std::string listing = pactl_list(kind);
    std::string mark = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
    std::size_t start = 0;
    while ((start = listing.find(heading, start)) != std::string::npos) {
        std::size_t end = listing.find(heading, start + heading.size());
        std::string block = listing.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (block.find(mark) != std::string::npos)
            return block;
        start = start + heading.size();
    }
    return {};
}

TEST(PulseClient, TheClientAndItsMicrophoneStreamNameTobrin)
{
    if (!std::getenv("PULSE_SERVER"))
        GTEST_SKIP() << "needs the test desktop's sound server (scripts/with-desktop)";
    auto host = make_pulse_audio_host();
    auto device = host->default_input_device();
    ASSERT_TRUE(device && *device);
    auto config = host->default_input_config(**device);
    ASSERT_TRUE(config);
    auto stream = host->build_input_stream(
        **device, *config, [](std::span<const std::byte>) {}, [](const AudioHostError&) {});
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->play());

    const std::string wanted[] = {
        "application.name = \"Tobrin\"",
        "application.id = \"" TOBRIN_APP_ID "\"",
        "application.icon_name = \"" TOBRIN_APP_ID "\"",
    };
    struct Listing {
        const char* kind;
        const char* heading;
    };
    for (auto listing : { Listing { "clients", "Client #" }, Listing { "source-outputs", "Source Output #" } }) {
        SCOPED_TRACE(listing.kind);
        // The server lists a new stream once it is set up: wait for it, with a deadline.
        std::string entry;
        for (auto deadline = std::chrono::steady_clock::now() + 10s;
             entry.empty() && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms))
            entry = own_entry(listing.kind, listing.heading);
        ASSERT_FALSE(entry.empty()) << "no " << listing.kind << " entry of this process";
        for (const auto& property : wanted)
            EXPECT_NE(entry.find(property), std::string::npos) << property << "\n" << entry;
    }
}

} // namespace
} // namespace tobrin::platform
