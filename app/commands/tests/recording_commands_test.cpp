#include "command_fixture.h"

#include <gtest/gtest.h>

using namespace tobrin::app;
using tobrin::platform::AudioDevice;
using tobrin::platform::AudioHostError;
using tobrin::platform::AudioHostErrorKind;
using tobrin::platform::DeviceDirection;
using tobrin::testing::CommandFixture;
using namespace std::chrono_literals;

TEST(RecordingCommands, QueueTheDictationMessagesInOrderAndAnswerNull)
{
    CommandFixture fixture;
    // Without a dictation thread the message is dropped and the answer is the same.
    EXPECT_EQ(fixture.call("start_recording"), "null");

    auto seen = fixture.record_dictation_commands();
    for (std::string_view command : { "start_recording", "start_recording", "stop_recording", "cancel_recording" })
        EXPECT_EQ(fixture.call(command), "null");
    // The pill's cancel button.
    EXPECT_EQ(fixture.call("cancel_recording", nlohmann::json::object(), "overlay", tobrin::testing::kPillPage),
              "null");
    for (std::string_view expected : { "Start(0)", "Start(0)", "Stop", "Cancel", "Cancel" })
        EXPECT_EQ(seen->receive_for(10s), std::optional<std::string>(expected));
    EXPECT_FALSE(seen->try_receive().has_value());
}

TEST(ListInputDevices, ListsTheMicrophonesWithTheDefaultMarked)
{
    CommandFixture fixture;
    EXPECT_EQ(fixture.call("list_input_devices"), "[]");

    auto endpoint = [](std::string id, std::string description, DeviceDirection direction, bool monitor) {
        return tobrin::platform::FakeAudioHost::Endpoint { AudioDevice { std::move(id), std::move(description),
                                                                         direction, monitor },
                                                           { 48000, 1, tobrin::platform::SampleFormat::F32 } };
    };
    fixture.audio->add_endpoint(endpoint("alsa_input.usb", "USB Microphone", DeviceDirection::Capture, false));
    fixture.audio->add_endpoint(endpoint("alsa_output.speakers", "Speakers", DeviceDirection::Render, false));
    fixture.audio->add_endpoint(
        endpoint("alsa_output.speakers.monitor", "Monitor of Speakers", DeviceDirection::Capture, true));
    fixture.audio->add_endpoint(endpoint("alsa_input.builtin", "", DeviceDirection::Capture, false));

    EXPECT_EQ(fixture.call("list_input_devices"),
              R"([{"id":"pulse:alsa_input.usb","name":"USB Microphone","isDefault":false},)"
              R"({"id":"pulse:alsa_input.builtin","name":"alsa_input.builtin","isDefault":false}])");
    fixture.audio->set_default_input("alsa_input.builtin");
    auto devices = fixture.value("list_input_devices");
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]["isDefault"], false);
    EXPECT_EQ(devices[1]["isDefault"], true);
}

TEST(ListInputDevices, ASoundServerFailureIsRefusedWithTheAudioErrorText)
{
    struct Case {
        AudioHostError error;
        std::string_view refusal;
    };
    const Case cases[] = {
        { { AudioHostErrorKind::PermissionDenied, std::nullopt }, "microphone access denied" },
        { { AudioHostErrorKind::DeviceNotAvailable, "server gone" },
          "microphone disconnected or unavailable: server gone" },
        { { AudioHostErrorKind::HostUnavailable, "connection refused" }, "microphone error: connection refused" },
    };
    CommandFixture fixture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        fixture.audio->fail_devices(c.error);
        EXPECT_EQ(fixture.call("list_input_devices"), std::unexpected(std::string(c.refusal)));
    }
}
