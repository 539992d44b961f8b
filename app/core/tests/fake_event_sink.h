#pragma once

#include "app/core/events.h"
#include "tobrin-base/channel.h"

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tobrin::testing {

struct SentEvent {
    std::string window; // empty: every window
    std::string event;
    std::string payload;
    bool operator==(const SentEvent&) const = default;
};

// Failures show the event, not its bytes.
inline void PrintTo(const SentEvent& event, std::ostream* out)
{
    *out << event.event << " " << event.payload;
}

// Records every event in the order it was sent, from any thread.
class FakeEventSink final : public app::EventSink {
public:
    base::Channel<SentEvent> sent;

    void emit(std::string_view event, std::string payload_json) override
    {
        sent.send({ "", std::string(event), std::move(payload_json) });
    }
    void emit_to(std::string_view window, std::string_view event, std::string payload_json) override
    {
        sent.send({ std::string(window), std::string(event), std::move(payload_json) });
    }

    // The next event, waiting at most `timeout` for one sent from another thread.
    std::optional<SentEvent> next(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return sent.receive_for(timeout);
    }

    // Everything sent so far and not yet taken.
    std::vector<SentEvent> take_all()
    {
        std::vector<SentEvent> events;
        while (auto event = sent.try_receive())
            events.push_back(std::move(*event));
        return events;
    }
};

} // namespace tobrin::testing
